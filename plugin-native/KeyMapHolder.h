#pragma once
// The fixed table from characters to the grade book's virtual key codes
// (US layout), built once per process. Only digits, capitals, keypad minus
// and divide, point, space, the four arrows and Command, Return, Tab and
// Shift have codes; lower-case letters have none.
//
// The arrow keys sit on characters 37 to 40, where the page API puts them
// for a next key of "l", "u", "r" or "d"; the text characters '%', '&',
// '\'' and '(' therefore type as arrows.
//
// Threads: any thread; the table is never written after construction.

#include <map>

class KeyMapHolder {
public:
    static KeyMapHolder* get();
    // The key code for c, false when c has none.
    bool lookup(char c, char& keyCode) const;
    const std::map<char, char>& map() const { return keyMap; }

private:
    KeyMapHolder();
    std::map<char, char> keyMap;
};

// "A" to "Z".
bool isCapsAlpha(char c);
