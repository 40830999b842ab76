# Makes the manifest signing keys of the keyed test build, at build time:
# a primary and a backup key pair (private keys in DIR, never in the
# sources) and the source that builds their public keys in.
# cmake -DTOOL=<orvanta-release> -DDIR=<folder> -DOUT=<source> -P MakeTestKeys.cmake
file(MAKE_DIRECTORY "${DIR}")
set(keys)
foreach(name primary backup)
  file(REMOVE "${DIR}/${name}.pem")
  execute_process(COMMAND "${TOOL}" keygen "${DIR}/${name}.pem"
                  OUTPUT_VARIABLE out RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "orvanta-release keygen failed for ${name}")
  endif()
  string(STRIP "${out}" out)
  string(REGEX REPLACE ".*\n" "" public "${out}")
  file(WRITE "${DIR}/${name}.pub" "${public}\n")
  list(APPEND keys "${public}")
endforeach()
list(JOIN keys "," joined)
file(WRITE "${OUT}" "// Generated at build time for the keyed test build; do not edit.
#include \"config/ManifestKeys.h\"

const char* ManifestKeys::builtInList() { return \"${joined}\"; }
")
