# Fails unless the extension module's dynamic symbol table defines exactly the
# initialisation functions: any other exported name could bind to, or be bound
# by, a same-named symbol of another extension loaded into the interpreter.
# cmake -DNM=<nm> -DMODULE=<module file> -P exported_symbols.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${NM}" -D --defined-only --format=just-symbols "${MODULE}"
                OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${MODULE}")
endif()
string(REPLACE "\n" ";" symbols "${symbols}")
list(FILTER symbols EXCLUDE REGEX "^$")
list(SORT symbols)
if(NOT symbols STREQUAL "PyInit_Quorlith;PyInit__Quorlith")
  string(REPLACE ";" "\n  " shown "${symbols}")
  message(FATAL_ERROR "The module exports more than its initialisation functions:\n  ${shown}")
endif()
