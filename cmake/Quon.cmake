# quon_library(NAME [SOURCES <files or globs...>] [DEPS <targets...>] [PUBLIC_DEPS <targets...>])
# Builds a static library from the given files of the calling folder (globs allowed), or by
# default from every .cpp/.h (and .qrc/.ui) in it.
function(quon_library name)
  cmake_parse_arguments(Q "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  if(NOT Q_SOURCES)
    set(Q_SOURCES *.cpp *.h *.qrc *.ui)
  endif()
  set(patterns)
  foreach(p ${Q_SOURCES})
    list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${p})
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${patterns})
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(NOT srcs)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "namespace { [[maybe_unused]] int ${name}_empty; }\n")
    set(srcs ${stub})
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${Q_DEPS} PUBLIC ${Q_PUBLIC_DEPS})
endfunction()

# quon_test(NAME SOURCES <files...> LIBS <targets...> [LABELS <labels...>]
#           [FIXTURES <fixtures...>] [ENVIRONMENT <VAR=value...>] [TIMEOUT <s>])
# A GoogleTest executable, run by CTest as one test.
#   Labels in use: unit (no display, no server), gui (offscreen Qt), audio (needs the
#   private sound server), threads (worth running under ThreadSanitizer). The desktop files'
#   and install checks of tests/desktop/ carry the label desktop.
function(quon_test name)
  cmake_parse_arguments(Q "" "TIMEOUT" "SOURCES;LIBS;LABELS;FIXTURES;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${Q_SOURCES})
  target_link_libraries(${name} PRIVATE ${Q_LIBS} quon_testsupport GTest::gtest_main GTest::gmock Threads::Threads)
  if(NOT Q_TIMEOUT)
    set(Q_TIMEOUT 300)
  endif()
  # XDG_DATA_HOME: a folder of the test's own in the build tree, so that no file a test opens
  # or saves reaches the user's list of recently used files; XDG_STATE_HOME likewise, so that
  # no take a test records lands among the user's; XDG_CONFIG_HOME too, so that the folder of a
  # test's save never becomes where the user's Save As starts.
  list(APPEND Q_ENVIRONMENT "QT_QPA_PLATFORM=offscreen" "QUON_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    "XDG_DATA_HOME=${CMAKE_CURRENT_BINARY_DIR}/${name}.data"
    "XDG_STATE_HOME=${CMAKE_CURRENT_BINARY_DIR}/${name}.state"
    "XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/${name}.config")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${Q_LABELS}" TIMEOUT ${Q_TIMEOUT}
    ENVIRONMENT "${Q_ENVIRONMENT}")
  if(Q_FIXTURES)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${Q_FIXTURES}")
  endif()
endfunction()
