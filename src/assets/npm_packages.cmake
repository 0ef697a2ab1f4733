# cmake -DAPP_DIR=<app folder> -DNPM=<npm> -DSTAMP=<file> -P npm_packages.cmake
#
# Installs the front end's packages with `npm ci` when they are missing or
# older than the lock file (the rule scripts/setup follows), then touches
# STAMP. Installed packages that are current are left alone, so builds in
# several build folders never reinstall under each other.
set(installed ${APP_DIR}/node_modules/.package-lock.json)
if(NOT EXISTS ${installed} OR ${APP_DIR}/package-lock.json IS_NEWER_THAN ${installed})
  message(STATUS "Installing the front end's packages (npm ci)")
  execute_process(
    COMMAND ${NPM} ci --no-audit --no-fund
    WORKING_DIRECTORY ${APP_DIR}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${APP_DIR}; run scripts/setup and build again.")
  endif()
endif()
file(TOUCH ${STAMP})
