# lld when the compiler can use it: the test program (the library's debug information and
# every test) took GNU ld most of a minute to link, at the end of the build, on one core.
include(CheckLinkerFlag)
option(CORVALITH_LLD "Link with lld when it is installed" ON)
if(CORVALITH_LLD)
  check_linker_flag(CXX -fuse-ld=lld CORVALITH_HAVE_LLD)
  if(CORVALITH_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
