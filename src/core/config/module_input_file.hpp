// Opening of the files a run reads.  Only a regular file is an input: a
// directory, a FIFO, a device or a socket named as a parameter, coordinate,
// topography, wavelet, table or array file ends the run with a message naming
// the file and what it is, before any read.  The test never blocks: the kind
// is taken from stat, and the file is then opened without waiting (O_NONBLOCK)
// and its kind checked once more on the open descriptor.
#pragma once

#include <cstdio>
#include <string>

namespace module_input_file {

// Descriptor of the regular file `name`, open for reading in blocking mode;
// -1 with errno set when it cannot be opened (the caller names the failure).
// A name that exists and is not a regular file is fatal.
int open_input(const std::string& name);

// The same as a stdio stream opened "rb"; nullptr with errno set when the
// file cannot be opened.
std::FILE* fopen_input(const std::string& name);

// For readers that open by name themselves (MPI-IO): fatal when `name`
// exists and is not a regular file; a missing name is left to their open.
void require_regular(const std::string& name);

// What a file of mode st_mode is, for messages: "a directory", "a FIFO", ...
const char* kind_of(unsigned mode);

}  // namespace module_input_file
