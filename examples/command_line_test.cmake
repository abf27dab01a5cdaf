# The command line of make_example_survey: -h and --help print the usage and
# exit 0 wherever they stand; every refused command line prints one line that
# starts with "ERROR:" naming the fault, exits 2 and writes nothing: an output
# folder whose name is empty or starts with '-', an unknown option, a second
# folder, an option given twice, --shots without a whole number in the range
# the usage states, an output that exists and is not a folder.  The ends of that
# range are accepted and write that many gathers.
# Run with -P: -DSURVEY=<the executable> -DWORK=<an empty scratch folder>.
file(REMOVE_RECURSE ${WORK} ${WORK}_files)
file(MAKE_DIRECTORY ${WORK} ${WORK}_files)
set(ENV{OMPI_ALLOW_RUN_AS_ROOT} 1)
set(ENV{OMPI_ALLOW_RUN_AS_ROOT_CONFIRM} 1)
set(fails "")

# One case: its arguments (a ;-list, "<empty>" for an empty argument), the
# expected exit (0, 2, or "nonzero") and a fragment of the output.  With exit 2
# the first line on stderr must start with "ERROR:".
function(expect args want fragment)
  if(args STREQUAL "<empty>")
    execute_process(COMMAND ${SURVEY} "" WORKING_DIRECTORY ${WORK}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  else()
    execute_process(COMMAND ${SURVEY} ${args} WORKING_DIRECTORY ${WORK}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  endif()
  set(all "${out}${err}")
  set(ok TRUE)
  if(want STREQUAL "nonzero")
    if(rc STREQUAL "0" OR NOT rc MATCHES "^[0-9]+$")
      set(ok FALSE)
    endif()
  elseif(NOT rc STREQUAL want)
    set(ok FALSE)
  endif()
  if(want STREQUAL "2" AND NOT err MATCHES "^ERROR: ")
    set(ok FALSE)
  endif()
  string(FIND "${all}" "${fragment}" at)
  if(at EQUAL -1)
    set(ok FALSE)
  endif()
  # Nothing was written: the scratch folder stays empty.
  file(GLOB left RELATIVE ${WORK} ${WORK}/*)
  if(left)
    set(ok FALSE)
    string(APPEND all "\n(left in the folder: ${left})")
    foreach(f ${left})
      file(REMOVE_RECURSE ${WORK}/${f})
    endforeach()
  endif()
  if(NOT ok)
    set(fails "${fails}\n[${args}] exit ${rc}, wanted ${want} and '${fragment}':\n${all}" PARENT_SCOPE)
  endif()
endfunction()

foreach(h -h --help)
  expect("${h}" 0 "usage: ")
  expect("${h};--small" 0 "--shots N")
  expect("out;--small;${h}" 0 "usage: ")
  expect("out;--bogus;${h}" 0 "usage: ")
endforeach()
expect("" 2 "ERROR: no output folder given")
expect("<empty>" 2 "the output folder name is empty")
foreach(dir - -o --small --shots --help-me -1)
  expect("${dir};--small" 2 "output folder '${dir}' starts with '-'")
endforeach()
expect("--shots;3;out" 2 "output folder '--shots' starts with '-'")

# Options: only --small and --shots N, each at most once; one folder.
foreach(opt -s --big --SMALL --small=1 --shots=3 -- -)
  expect("out;${opt}" 2 "unknown option '${opt}'")
endforeach()
foreach(args "out;other" "out;--small;other" "out;--shots;2;other")
  expect("${args}" 2 "a second output folder 'other'")
endforeach()
expect("out;--small;--small" 2 "option --small given twice")
expect("out;--shots;2;--shots;3" 2 "option --shots given twice")
expect("out;--shots" 2 "option --shots needs a value")
expect("out;--small;--shots" 2 "option --shots needs a value")

# --shots: the range is the one the usage states.
execute_process(COMMAND ${SURVEY} --help OUTPUT_VARIABLE help)
if(NOT help MATCHES "--shots N +N shots, a whole number from 1 to ([0-9]+)")
  message(FATAL_ERROR "the usage states no range of --shots:\n${help}")
endif()
set(most ${CMAKE_MATCH_1})
math(EXPR over "${most} + 1")
foreach(n 0 00 -1 -0 ${over} 1000 2147483648 4294967297 99999999999999999999 abc 1.5 1e1 +1 0x2 " 1" "1 " 1,2)
  expect("out;--small;--shots;${n}" 2 "--shots '${n}' is not a whole number from 1 to ${most}")
endforeach()

# An output that is not a folder: a regular file, or a name under one.
set(plain ${WORK}_files/plain)
file(WRITE ${plain} "keep")
foreach(dir ${plain} ${plain}/sub)
  expect("${dir};--small" 2 "ERROR: ")
endforeach()
expect("${plain};--small" 2 "output folder '${plain}' exists and is not a folder")
file(READ ${plain} kept)
if(NOT kept STREQUAL "keep")
  string(APPEND fails "\nthe regular file named as the output folder was changed: '${kept}'")
endif()

# The ends of the range run and write that many gathers (small model).
foreach(n 1 ${most})
  set(dir ${WORK}_files/shots_${n})
  execute_process(COMMAND ${SURVEY} ${dir} --small --shots ${n} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE out TIMEOUT 240)
  file(GLOB gathers ${dir}/csg_*.bin)
  list(LENGTH gathers got)
  if(NOT rc STREQUAL "0" OR NOT got EQUAL n OR NOT EXISTS ${dir}/csg_${n}.bin OR NOT EXISTS ${dir}/par.txt)
    string(APPEND fails "\n[${dir};--small;--shots;${n}] exit ${rc}, ${got} gathers, wanted ${n}:\n${out}")
  endif()
  file(REMOVE_RECURSE ${dir})
endforeach()

if(fails)
  message(FATAL_ERROR "make_example_survey command line:${fails}")
endif()
