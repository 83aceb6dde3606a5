# Run by `cmake --install`: writes the menu entry with the installed program's full path, as the
# prefix is only known then (`--prefix`), and a desktop hides an entry whose program is not on
# its session's PATH, which ~/.local/bin often is not.
# In: CORVALITH_DESKTOP_TEMPLATE, CORVALITH_DESKTOP_OUT, CORVALITH_BINDIR, CMAKE_INSTALL_PREFIX.
if(IS_ABSOLUTE "${CORVALITH_BINDIR}")
  set(program "${CORVALITH_BINDIR}/corvalith")
else()
  set(program "${CMAKE_INSTALL_PREFIX}/${CORVALITH_BINDIR}/corvalith")
endif()
if(program MATCHES "[\n\r]")
  message(FATAL_ERROR "A menu entry cannot name a program whose path holds a line break: ${program}")
endif()
# The entry's quoting: a path with anything but these characters is put in double quotes, where
# \ " ` $ are escaped; a % is doubled; then the key file's own escaping doubles each backslash.
set(exec "${program}")
if(NOT exec MATCHES "^[A-Za-z0-9_./+-]+$")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "%" "%%" exec "${exec}")
string(REPLACE "\\" "\\\\" CORVALITH_DESKTOP_EXEC "${exec}")
configure_file("${CORVALITH_DESKTOP_TEMPLATE}" "${CORVALITH_DESKTOP_OUT}" @ONLY)
