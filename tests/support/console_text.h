// The console's words, typed here independently of the code, for every test that checks what the
// dialogue prints: the five prompts in order, and the three messages that ask again.
#pragma once

#include <string>

namespace keydist::support {

inline const std::string P1 = "\nThe name of input genome file =? ";
inline const std::string P2 = "\n  The name of output PEV file =? ";
inline const std::string P3 = "\n   The number of bases in the key-string =? ";
inline const std::string P4 = "\n     The sequence of bases as key-string =? ";
inline const std::string P5 = "\nThe number of bases in one output record =? ";
// All five prompts, as a run whose answers are all taken prints them.
inline const std::string kDialogue = P1 + P2 + P3 + P4 + P5;

inline const std::string kLengthRefused =
    "\n\nTHE NUMBER OF BASES IS <1 OR >64 !\nRepeat the input of the number of bases\n";
inline const std::string kKeyRefused =
    "\n\nKEY-STRING IS NOT CORRECT !\nRepeat the input of data for key-string\n";
inline const std::string kNameRefused =
    "\n\nTHE FILE NAME IS LONGER THAN 79 CHARACTERS !\nRepeat the input of the file name\n";

}  // namespace keydist::support
