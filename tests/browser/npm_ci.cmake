# Installs the browser tests' npm packages into DEST with `npm ci`, from
# the pinned package.json and package-lock.json in SRC; nothing is done
# while DEST holds an install of the same lock file.
# Run as cmake -DSRC=.. -DDEST=.. -DNPM=.. -P npm_ci.cmake.
file(MAKE_DIRECTORY ${DEST})
set(_stamp ${DEST}/installed-package-lock.json)
if(EXISTS ${_stamp} AND EXISTS ${DEST}/node_modules/axe-core/axe.min.js)
  file(SHA256 ${SRC}/package-lock.json _want)
  file(SHA256 ${_stamp} _have)
  if(_want STREQUAL _have)
    return()
  endif()
endif()
file(COPY ${SRC}/package.json ${SRC}/package-lock.json DESTINATION ${DEST})
# --prefer-offline: the pinned tarballs come from npm's cache when it has
# them (their integrity is in the lock file), the registry only otherwise.
execute_process(COMMAND ${NPM} ci --prefer-offline --no-audit --no-fund WORKING_DIRECTORY ${DEST} RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "npm ci failed in ${DEST} (${_rc})")
endif()
file(COPY_FILE ${SRC}/package-lock.json ${_stamp})
