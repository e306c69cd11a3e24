/*
 * Keeps the character-to-key-code table in one function-local static, which the private
 * constructor builds on the first get(). C++ makes that first initialisation thread-safe, and
 * lookup only reads the table afterwards.
 */
#include "KeyMapHolder.h"

KeyMapHolder* KeyMapHolder::get() {
    static KeyMapHolder holder;
    return &holder;
}

KeyMapHolder::KeyMapHolder() {
    static const char digits[] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
    for (int i = 0; i < 10; ++i)
        keyMap['0' + i] = digits[i];
    static const char letters[] = {0,  11, 8,  2,  14, 3,  5,  4, 34, 38, 40, 37, 46,
                                   45, 31, 35, 12, 15, 1,  17, 32, 9, 13, 7,  16, 6};
    for (int i = 0; i < 26; ++i)
        keyMap['A' + i] = letters[i];
    keyMap['-'] = 78; // keypad minus
    keyMap['/'] = 75; // keypad divide
    keyMap['.'] = 47;
    keyMap[' '] = 49;
    keyMap[37] = char(123); // left arrow
    keyMap[38] = char(126); // up arrow
    keyMap[39] = char(124); // right arrow
    keyMap[40] = char(125); // down arrow
    keyMap[0] = 55;         // Command
    keyMap[10] = 36;        // Return
    keyMap[9] = 48;         // Tab
    keyMap[3] = 56;         // Shift
}

// keyCode is left untouched when c has no entry.
bool KeyMapHolder::lookup(char c, char& keyCode) const {
    auto it = keyMap.find(c);
    if (it == keyMap.end())
        return false;
    keyCode = it->second;
    return true;
}

// The subtraction wraps through unsigned char: 'Z' gives 25, which is in range, while '@' gives
// -1, which becomes 255 and fails.
bool isCapsAlpha(char c) {
    return static_cast<unsigned char>(c - 65) < 26;
}
