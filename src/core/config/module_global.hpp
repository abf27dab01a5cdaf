// Process-wide run globals: the parameter file's name, the last clock reading,
// and the command line that the main program hands over at start.
#pragma once

#include <string_view>

#include "kstr_base.hpp"

namespace module_global {

extern kstr::str400 parfile;     // name of the parameter file
extern kstr::Text<8> date;       // yyyymmdd of the last clock reading
extern kstr::Text<10> time_now;  // hhmmss.sss of the last clock reading

// Reads the local date and time of day into `date` and `time_now`.
void read_clock();

// The main program passes its arguments here first thing; library code reads
// them through the two accessors below.
void set_command_line(int argc, char** argv);
// Number of arguments, without the program name.
int command_argument_count();
// Argument i (1-based, without the program name); empty outside 1..count.
std::string_view command_argument(int i);

}  // namespace module_global
