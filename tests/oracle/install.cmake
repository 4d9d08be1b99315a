# Installs the pinned official Automerge library from the committed lock file, unless the
# installed copy already matches it (quick when nothing changed).
# Usage: cmake -DNPM=<npm> -DORACLE_DIR=<dir> -P install.cmake
set(marker "${ORACLE_DIR}/node_modules/.package-lock.json")
set(lock "${ORACLE_DIR}/package-lock.json")
if(EXISTS "${marker}" AND EXISTS "${ORACLE_DIR}/node_modules/@automerge/automerge/package.json")
  file(READ "${ORACLE_DIR}/node_modules/@automerge/automerge/package.json" installed)
  string(JSON installed_version GET "${installed}" version)
  file(READ "${lock}" locked)
  string(JSON locked_version GET "${locked}" packages "node_modules/@automerge/automerge" version)
  if(installed_version STREQUAL locked_version)
    message(STATUS "oracle: @automerge/automerge ${installed_version} already installed")
    return()
  endif()
endif()
message(STATUS "oracle: npm ci in ${ORACLE_DIR}")
execute_process(COMMAND "${NPM}" ci --prefix "${ORACLE_DIR}" --no-audit --no-fund
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "oracle: npm ci failed (${status})")
endif()
