# Makes sure the page's npm packages (FRONTEND_DIR/node_modules) are the ones its lock file pins,
# installing them with NPM when they are not, so that a fresh clone builds its page without a
# step beforehand. Run with cmake -P at every build: a current install costs one hash.
#
# The stamp is the one scripts/install-deps keeps, so either may install and the other knows.
# Trees built side by side share the one node_modules: a lock lets one install at a time.
cmake_minimum_required(VERSION 3.25)

foreach(var NPM FRONTEND_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "page_modules: ${var} is not set")
  endif()
endforeach()

set(lock_file "${FRONTEND_DIR}/package-lock.json")
set(stamp "${FRONTEND_DIR}/node_modules/.lock-stamp")
file(SHA256 "${lock_file}" want)

function(installed out)
  set(have "")
  if(EXISTS "${stamp}")
    file(READ "${stamp}" have)
    string(STRIP "${have}" have)
  endif()
  if(have STREQUAL want)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

installed(current)
if(current)
  return()
endif()

file(LOCK "${FRONTEND_DIR}/.npm-install.lock" GUARD PROCESS TIMEOUT 900 RESULT_VARIABLE locked)
if(NOT locked EQUAL 0)
  message(FATAL_ERROR "page_modules: could not lock ${FRONTEND_DIR}/.npm-install.lock: ${locked}")
endif()
# Another tree may have installed them while this one waited.
installed(current)
if(current)
  return()
endif()

if(NOT NPM)
  message(FATAL_ERROR "The page cannot be built: npm is missing and ${FRONTEND_DIR}/node_modules "
                      "does not match package-lock.json (bash scripts/install-deps installs npm).")
endif()
message(STATUS "Installing the page's npm packages (npm ci in ${FRONTEND_DIR})")
execute_process(
  COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
  WORKING_DIRECTORY "${FRONTEND_DIR}"
  RESULT_VARIABLE npm_result)
if(NOT npm_result EQUAL 0)
  message(FATAL_ERROR "The page cannot be built: `npm ci` in ${FRONTEND_DIR} failed (${npm_result}). "
                      "Its packages are pinned by package-lock.json and come from the npm registry.")
endif()
file(WRITE "${stamp}" "${want}\n")
