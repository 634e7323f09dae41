# The program's translations: translations/quon_<language>.ts, looked up by the English text
# (tr() contexts, the .ui file's "DNRecorderWindow", the low layers' "Quon").
#   QUON_TS_FILES               the .ts files
#   QUON_TRANSLATABLE_SOURCES   every source file lupdate reads (the program's folders)
#   QUON_TRANSLATABLE_LIST      the same, one a line, for lupdate's @list argument
#   QUON_LUPDATE_OPTIONS        how lupdate writes the .ts files: no source locations (a text
#                               moving in its file changes nothing), texts gone from the
#                               sources dropped
# app/CMakeLists.txt builds the target quon_lupdate (updates the .ts files in the source tree)
# and compiles them into quon_app; tests/translations checks them.
set(QUON_TS_FILES ${PROJECT_SOURCE_DIR}/translations/quon_de.ts)
set(QUON_LUPDATE_OPTIONS -locations none -no-obsolete -source-language en)

set(_quon_tr_globs)
foreach(folder platform storage audio waveform views recorder app)
  foreach(ext cpp h ui)
    list(APPEND _quon_tr_globs ${PROJECT_SOURCE_DIR}/${folder}/*.${ext})
  endforeach()
endforeach()
file(GLOB QUON_TRANSLATABLE_SOURCES CONFIGURE_DEPENDS ${_quon_tr_globs})
list(SORT QUON_TRANSLATABLE_SOURCES)
unset(_quon_tr_globs)

set(QUON_TRANSLATABLE_LIST ${PROJECT_BINARY_DIR}/quon_translatable_sources.txt)
list(JOIN QUON_TRANSLATABLE_SOURCES "\n" _quon_tr_list)
file(CONFIGURE OUTPUT ${QUON_TRANSLATABLE_LIST} CONTENT "-I${PROJECT_SOURCE_DIR}\n${_quon_tr_list}\n" @ONLY)
unset(_quon_tr_list)
