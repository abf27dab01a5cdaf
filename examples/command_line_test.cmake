# The command line of make_example_survey: -h and --help print the usage and
# exit 0 wherever they stand; an output folder whose name is empty or starts
# with '-' is refused (non-zero, a message naming it) and nothing is created.
# Run with -P: -DSURVEY=<the executable> -DWORK=<an empty scratch folder>.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(fails "")

# One case: its arguments (a ;-list, "<empty>" for an empty argument), the
# expected exit (0 or "nonzero") and a fragment of the output.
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
  if(want STREQUAL "0")
    if(NOT rc STREQUAL "0")
      set(ok FALSE)
    endif()
  elseif(rc STREQUAL "0" OR NOT rc MATCHES "^[0-9]+$")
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
endforeach()
expect("" nonzero "usage: ")
expect("<empty>" nonzero "the output folder name is empty")
foreach(dir - -o --small --shots --help-me -1)
  expect("${dir};--small" nonzero "output folder '${dir}' starts with '-'")
endforeach()
expect("--shots;3;out" nonzero "output folder '--shots' starts with '-'")

if(fails)
  message(FATAL_ERROR "make_example_survey command line:${fails}")
endif()
