# Run by CPack once the install is staged, before the package is made: strips the programs as
# Debian's dh_strip does, without symbols and without the .comment and .note sections.
file(GLOB programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/*")
if(NOT programs)
  message(FATAL_ERROR "no programs staged in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin")
endif()
foreach(p ${programs})
  execute_process(COMMAND "${CPACK_QUON_STRIP}" --remove-section=.comment --remove-section=.note "${p}"
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "strip ${p} failed")
  endif()
endforeach()
