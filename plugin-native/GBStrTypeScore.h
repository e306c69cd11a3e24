#pragma once
// Keystrokes into whatever program has the keyboard focus: one character
// (SendChar) and one score followed by its next-key string
// (GBStrTypeScore). Every typed character is written to the info log,
// unless the brief log is asked for.
//
// Threads: the typing threads call these, one at a time; the platform
// overloads take the keys platform explicitly, the others use
// Keys::defaultPlatform() (which throws std::runtime_error without a
// display).

#include <keys/Keys.h>

#include <string>

// How much the keystroke functions log. Detailed: every character and key
// code, and the next-key string as "Typing rkey: ". Brief (the second
// plug-in's typer): no line per character, only the warning for a character
// without key code, and the next-key string as "Typing string: ".
enum class KeystrokeLog { Detailed, Brief };

// Waits up to 40 ms for the user to let go of any held key, then posts the
// key-down and key-up of c. A capital is flagged with Shift and followed by
// a key-up of Shift. A character without a key code posts nothing.
void SendChar(Keys::KeyPlatform& keys, char c, KeystrokeLog log = KeystrokeLog::Detailed);
void SendChar(char c);

// Types the score (up to its first NUL, at most 64 characters) pausing
// delay ms after every character, then the next-key string rkey (the same
// way) pausing rkeyDelay ms after every character. A negative pause is no
// pause; a null rkey is empty. On a boost thread asked to stop it ends
// before its next character or inside its pause, throwing
// boost::thread_interrupted.
void GBStrTypeScore(Keys::KeyPlatform& keys, const std::string& score, const char* rkey, int delay, int rkeyDelay,
                    KeystrokeLog log = KeystrokeLog::Detailed);
void GBStrTypeScore(const std::string& score, const char* rkey, int delay, int rkeyDelay);
