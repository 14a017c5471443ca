# The extension module is built against CPython 3.9. An interpreter can be
# named with -DPython3_EXECUTABLE=... or the environment variable PYTHON;
# without one, pyenv's 3.9.18 and then python3.9 on the PATH are looked for.
if(NOT Python3_EXECUTABLE)
  if(DEFINED ENV{PYTHON} AND NOT "$ENV{PYTHON}" STREQUAL "")
    find_program(QUORLITH_PYTHON NAMES "$ENV{PYTHON}" NO_CACHE)
    if(NOT QUORLITH_PYTHON)
      message(FATAL_ERROR "PYTHON=$ENV{PYTHON} names no interpreter that can be found.")
    endif()
    set(Python3_EXECUTABLE "${QUORLITH_PYTHON}" CACHE FILEPATH "Interpreter of the extension module")
  else()
    set(quorlith_looked_for "")
    find_program(QUORLITH_PYENV pyenv NO_CACHE)
    if(QUORLITH_PYENV)
      execute_process(COMMAND "${QUORLITH_PYENV}" prefix 3.9.18
                      OUTPUT_VARIABLE quorlith_prefix RESULT_VARIABLE quorlith_rc
                      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(quorlith_rc EQUAL 0 AND EXISTS "${quorlith_prefix}/bin/python3.9")
        set(Python3_EXECUTABLE "${quorlith_prefix}/bin/python3.9" CACHE FILEPATH "Interpreter of the extension module")
      endif()
    endif()
    if(NOT Python3_EXECUTABLE)
      find_program(QUORLITH_PYTHON39 python3.9 NO_CACHE)
      if(QUORLITH_PYTHON39)
        set(Python3_EXECUTABLE "${QUORLITH_PYTHON39}" CACHE FILEPATH "Interpreter of the extension module")
      endif()
    endif()
    if(NOT Python3_EXECUTABLE)
      message(FATAL_ERROR
        "No CPython 3.9 interpreter found: looked for `pyenv prefix 3.9.18`/bin/python3.9 "
        "and for python3.9 on the PATH. Name one with PYTHON=/path/to/python or -DPython3_EXECUTABLE=...")
    endif()
  endif()
endif()

find_package(Python3 3.9 REQUIRED COMPONENTS Interpreter Development.Module)
message(STATUS "Extension module built for ${Python3_EXECUTABLE} (${Python3_VERSION})")
