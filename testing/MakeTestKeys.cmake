# Makes the manifest signing keys of the keyed test build, at build time:
# a primary and a backup key pair (private keys in DIR, never in the
# sources) and the build record that builds their public keys in, filled
# from the build's own template with the build's own settings.
# cmake -DTOOL=<orvanta-release> -DDIR=<folder> -DOUT=<source> -DTEMPLATE=<record template>
#       -DBEGIN=<record's first line> -DBUILD_TYPE=... -DFAULT_INJECTION=on|off -DSANITIZERS=on|off
#       -DMANIFEST_HOST=<host[:port]>
#       -P MakeTestKeys.cmake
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
list(JOIN keys "," ORVANTA_RECORD_KEYS)
set(ORVANTA_RECORD_BEGIN "${BEGIN}")
set(ORVANTA_RECORD_BUILD_TYPE "${BUILD_TYPE}")
set(ORVANTA_RECORD_FAULT_INJECTION "${FAULT_INJECTION}")
set(ORVANTA_RECORD_SANITIZERS "${SANITIZERS}")
set(ORVANTA_RECORD_MANIFEST_HOST "${MANIFEST_HOST}")
configure_file("${TEMPLATE}" "${OUT}" @ONLY)
