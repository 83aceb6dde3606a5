# ccache, when it is installed and no launcher was chosen: a fresh build directory or a fresh
# clone then compiles only what no earlier build compiled. Paths are taken relative to the
# source folder and the working folder is left out of the hash, so clones and worktrees in
# other places share the cache; the sloppiness lets the precompiled headers be cached.
option(CORVALITH_CCACHE "Compile through ccache when it is installed" ON)
if(CORVALITH_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(CORVALITH_CCACHE_PROGRAM ccache)
  if(CORVALITH_CCACHE_PROGRAM)
    set(CORVALITH_CCACHE_LAUNCHER
      ${CMAKE_COMMAND} -E env
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${CORVALITH_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${CORVALITH_CCACHE_LAUNCHER})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CORVALITH_CCACHE_LAUNCHER})
    message(STATUS "Compiling through ${CORVALITH_CCACHE_PROGRAM}")
  endif()
endif()
