# Script mode. Inputs: BUILD_DIR, SOURCE_DIR, WORK_DIR, GENERATOR, CXX (the
# project's compiler), CC (its C compiler), LIBDIR (the install library directory), READELF,
# SONAME (the library's expected SONAME).
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

# The consumer must print its line and must really depend on the library
# (not merely compile against the headers).
function(check_consumer exe)
  run(${exe})
  if(NOT last_output MATCHES "consumer ok")
    message(FATAL_ERROR "unexpected consumer output: ${last_output}")
  endif()
  run(${READELF} -d ${exe})
  if(NOT last_output MATCHES "NEEDED[^\n]*\\[${SONAME}\\]")
    message(FATAL_ERROR "${exe} does not link ${SONAME}:\n${last_output}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
if(NOT EXISTS ${prefix}/${LIBDIR}/${SONAME})
  message(FATAL_ERROR "the install holds no ${LIBDIR}/${SONAME}")
endif()

# Through the CMake package.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/cmake-build -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
check_consumer(${WORK_DIR}/cmake-build/consumer)

# Through pkg-config, at the lowest language level the headers support.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
run(${PKG_CONFIG} --cflags --libs kellicextreg)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${CXX} -std=c++20 -Wall -Wextra -Wpedantic -Werror ${SOURCE_DIR}/consumer.cpp
    -o ${WORK_DIR}/pc-consumer ${flags})
set(ENV{LD_LIBRARY_PATH} ${prefix}/${LIBDIR})
check_consumer(${WORK_DIR}/pc-consumer)

# An installer written in C: compiled as C against the installed headers,
# linked through pkg-config. Offline here (no server); the registration
# test runs it against kel-lic-server.
run(${PKG_CONFIG} --cflags --libs kellicextreg)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${CC} -x c -std=c11 -Wall -Wextra -Wpedantic -Werror ${SOURCE_DIR}/consumer_c.c
    -o ${WORK_DIR}/c-consumer ${flags} -Wl,-rpath,${prefix}/${LIBDIR})
set(ENV{KEL_LIC_STORE} ${WORK_DIR}/c-store/store.db)
set(ENV{ILK_HTTP_SERVER_URL} http://127.0.0.1:9/tools/ilk_http_server)
run(${WORK_DIR}/c-consumer offline ${WORK_DIR}/c-report.txt)
if(NOT last_output MATCHES "c consumer ok")
  message(FATAL_ERROR "unexpected C consumer output: ${last_output}")
endif()
run(${READELF} -d ${WORK_DIR}/c-consumer)
if(NOT last_output MATCHES "NEEDED[^\n]*\\[${SONAME}\\]")
  message(FATAL_ERROR "the C consumer does not link ${SONAME}:\n${last_output}")
endif()

# kel-lic installed as a user gets it: linked with the installed library and
# finding it without help, its store helper under libexec.
unset(ENV{LD_LIBRARY_PATH})
find_program(LDD ldd REQUIRED)
run(${LDD} ${prefix}/bin/kel-lic)
if(NOT last_output MATCHES "${SONAME} => ${prefix}/(bin/\\.\\./)?${LIBDIR}/${SONAME}")
  message(FATAL_ERROR "the installed kel-lic does not load the installed ${SONAME}:\n${last_output}")
endif()
if(NOT EXISTS ${prefix}/libexec/kellicextreg/kel-lic-store)
  message(FATAL_ERROR "the install holds no libexec/kellicextreg/kel-lic-store")
endif()
# No store there: the helper itself must say so.
execute_process(COMMAND ${prefix}/bin/kel-lic store dump --store ${WORK_DIR}/no-store.db
  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
if(NOT rc EQUAL 1 OR NOT err MATCHES "cannot read the record store ${WORK_DIR}/no-store.db")
  message(FATAL_ERROR "kel-lic store dump through the installed helper: status ${rc}, ${err}")
endif()
foreach(doc share/bash-completion/completions/kel-lic share/man/man1/kel-lic.1 share/man/man1/kel-lic-server.1
            lib/systemd/system/kel-lic-server.service)
  if(NOT EXISTS ${prefix}/${doc})
    message(FATAL_ERROR "the install holds no ${doc}")
  endif()
endforeach()
