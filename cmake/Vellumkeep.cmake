# Build helpers shared by every folder.
#
# Each source folder is one static library made of every .cpp in it (not its
# subfolders); a folder with no sources yet defines no target. Tests for a
# folder live in tests/<folder>/ and link into one binary per library.

# The sanitizer tests stop at the first undefined behaviour (UBSAN_OPTIONS
# below); the fuzz targets, built from the same objects, report it and go on.
set(VK_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer)

# Precompiled headers: what most units of a kind of target include, parsed once
# per target instead of once per unit. A target gets the C++ library set, plus
# GoogleTest for test binaries, plus the Qt sets of the Qt modules it links (so
# a QtCore-only library never sees a widget header). The headers are included
# ahead of every unit, so a unit that forgets to include one of them still
# compiles here: -DVK_PCH=OFF finds such units.
set(VK_PCH_STD <algorithm> <array> <cstdint> <cstring> <filesystem> <functional>
               <map> <memory> <string> <string_view> <vector>)
set(VK_PCH_TEST <gtest/gtest.h> <fstream> <random> <set> <sstream>)
set(VK_PCH_QTCORE <QByteArray> <QDir> <QFile> <QFileInfo> <QObject> <QString>
                  <QStringList> <QUrl>)
set(VK_PCH_QTWIDGETS <QApplication> <QCheckBox> <QDialog> <QHBoxLayout> <QLabel>
                     <QLineEdit> <QMdiArea> <QPushButton> <QVBoxLayout> <QWidget>)

function(vk_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(VK_SANITIZE)
    target_compile_options(${target} PRIVATE ${VK_SANITIZER_FLAGS})
    target_link_options(${target} PRIVATE ${VK_SANITIZER_FLAGS})
  endif()
endfunction()

# The Qt a library reaches through its links: "widgets" (QtWidgets), "core"
# (QtCore and other modules without widgets) or "" (no Qt).
function(_vk_qt_of out)
  set(_qt "")
  foreach(_d IN LISTS ARGN)
    if(_d MATCHES "^vk_")
      get_property(_dq GLOBAL PROPERTY VK_QT_${_d})
    elseif(_d MATCHES "^Qt6::(Widgets|PrintSupport)$")
      set(_dq widgets)
    elseif(_d MATCHES "^Qt6::")
      set(_dq core)
    else()
      set(_dq "")
    endif()
    if(_dq STREQUAL "widgets" OR (_dq STREQUAL "core" AND NOT _qt))
      set(_qt ${_dq})
    endif()
  endforeach()
  set(${out} ${_qt} PARENT_SCOPE)
endfunction()

# Targets of one kind (library or test binary) with the same Qt share one
# precompiled header: the first such target builds it, the others reuse it.
# They must compile with the same flags (GCC would quietly parse the headers
# again, with a -Winvalid-pch warning; clang stops with an error), so a target
# given flags of its own needs a kind of its own.
function(vk_precompile target kind qt)
  if(NOT VK_PCH)
    return()
  endif()
  set(_group VK_PCH_OWNER_${kind}_${qt})
  get_property(_owner GLOBAL PROPERTY ${_group})
  if(_owner)
    target_precompile_headers(${target} REUSE_FROM ${_owner})
    return()
  endif()
  set_property(GLOBAL PROPERTY ${_group} ${target})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Without the headers' file times inside, the same header builds the same
    # file again, and ccache can serve the units that use it.
    target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
  set(_h ${VK_PCH_STD} ${ARGN})
  if(qt STREQUAL "core" OR qt STREQUAL "widgets")
    list(APPEND _h ${VK_PCH_QTCORE})
  endif()
  if(qt STREQUAL "widgets")
    list(APPEND _h ${VK_PCH_QTWIDGETS})
  endif()
  target_precompile_headers(${target} PRIVATE ${_h})
endfunction()

# Runs moc for <target> when one of the files declares a meta-object. A Qt
# target without one would still pay for moc's scan of its files and for the
# compile of an empty moc unit. The files are read when CMake configures: an
# existing file that gains the first Q_OBJECT of its target needs CMake run
# again (until then its link misses the meta-object's functions).
function(vk_automoc target)
  foreach(_f IN LISTS ARGN)
    file(STRINGS ${_f} _hit REGEX "Q_(OBJECT|GADGET|NAMESPACE)" LIMIT_COUNT 1)
    if(_hit)
      set_target_properties(${target} PROPERTIES AUTOMOC ON)
      return()
    endif()
  endforeach()
endfunction()

function(vk_library name folder)
  vk_layer(library ${name} ${folder} ${ARGN})
  _vk_qt_of(_qt ${ARGN})
  set_property(GLOBAL PROPERTY VK_QT_${name} "${_qt}")
  if(NOT _qt)
    set_property(GLOBAL APPEND PROPERTY VK_LIBRARIES_WITHOUT_QT ${name})
  endif()
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT _src)
    return()
  endif()
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  set(_deps)
  foreach(_d IN LISTS ARGN)
    if(TARGET ${_d} OR _d MATCHES "::")
      list(APPEND _deps ${_d})
    endif()
  endforeach()
  target_link_libraries(${name} PUBLIC ${_deps})
  if(_qt)
    file(GLOB _headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.h)
    vk_automoc(${name} ${_src} ${_headers})
  endif()
  if(VK_SANITIZE)
    target_link_options(${name} PUBLIC ${VK_SANITIZER_FLAGS})
  endif()
  if(VK_FUZZ)
    # Coverage for libFuzzer; the fuzz targets add the fuzzer's main.
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  if(VK_UNITY_LIBRARIES)
    # A library's units share most of their headers and the templates those
    # instantiate (and, optimised, the inline code made from them): a batch
    # parses and optimises them once.
    # The batches are drawn up once every folder's clashing units are known
    # (_vk_unity_batches, at the end of configuring).
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    set_property(GLOBAL APPEND PROPERTY VK_UNITY_LIBRARY_TARGETS ${name})
    set_property(GLOBAL PROPERTY VK_UNITY_FOLDER_${name} ${folder})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # In a batch every unit but the first reads like a header, and GCC warns
      # of a class whose member has a file-local type, which only a header
      # shared by several units would make a fault.
      target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
  vk_warnings(${name})
  vk_precompile(${name} lib "${_qt}")
endfunction()

# The tests' files (their scratch folders and the engine's temporary files)
# go to a memory file system where the machine has one with room: no test
# simulates a power cut, so a disk adds nothing to what they check but the wait
# for every fsync (a thousand single-record commits took 35 s on a busy disk,
# 0.4 s in memory). A process killed mid-write leaves the same file either way.
if(NOT DEFINED VK_TEST_TMPDIR)
  set(_tmp "")
  if(IS_DIRECTORY /dev/shm)
    execute_process(COMMAND df -Pk /dev/shm OUTPUT_VARIABLE _df RESULT_VARIABLE _rc ERROR_QUIET)
    # Room for two tests at a time with their largest files, and to spare.
    if(_rc EQUAL 0 AND _df MATCHES "\n[^ ]+ +[0-9]+ +[0-9]+ +([0-9]+)")
      if(CMAKE_MATCH_1 GREATER 2097152)
        set(_tmp /dev/shm)
      endif()
    endif()
  endif()
  set(VK_TEST_TMPDIR "${_tmp}" CACHE PATH "TMPDIR of the tests (empty: the system's)")
endif()

# The tests start python3 hundreds of times as an oracle. Where python3 on PATH
# is a version manager's launcher script (pyenv's shim looks the interpreter up
# anew at every start, at several times the cost of the interpreter itself),
# the tests find first on their PATH a folder holding only python3, a link to
# the interpreter that launcher runs: the same Python, started directly.
set(VK_TEST_PATH_PREPEND "")
find_program(_vk_python3 python3 NO_CACHE)
if(_vk_python3)
  file(READ ${_vk_python3} _head LIMIT 2)
  if(_head MATCHES "^#!")
    execute_process(COMMAND ${_vk_python3} -c "import sys; sys.stdout.write(sys.executable)"
                    OUTPUT_VARIABLE _exe RESULT_VARIABLE _rc ERROR_QUIET)
    if(_rc EQUAL 0 AND IS_ABSOLUTE "${_exe}" AND EXISTS "${_exe}")
      set(VK_TEST_PATH_PREPEND ${CMAKE_BINARY_DIR}/test-python)
      file(MAKE_DIRECTORY ${VK_TEST_PATH_PREPEND})
      file(CREATE_LINK ${_exe} ${VK_TEST_PATH_PREPEND}/python3 SYMBOLIC)
    endif()
  endif()
endif()

option(VK_TEST_PER_SUITE "Register one CTest test per GoogleTest suite instead of one per test (fewer processes: the sanitizer tree's tests spend most of their time starting and ending)" OFF)

# Units of <folder> that define file-local helpers of the same name: a batch
# holding two of them would see both, as a redefinition or, worse, as an
# overload that quietly takes the other unit's call. No batch holds two units
# of one such set; declare one set per shared name.
function(vk_unity_apart folder)
  string(JOIN "|" _set ${ARGN})
  string(MAKE_C_IDENTIFIER "${folder}" _id)
  set_property(GLOBAL APPEND PROPERTY VK_UNITY_APART_${_id} "${_set}")
endfunction()

# Each library's units in batches of eight: first the units named in a set,
# then the others, each in name order and in the first batch with room that
# holds none of the units it must stay apart from.
# A set naming a unit its folder no longer has stops the configuration: the
# rename may have left a clash undeclared.
function(_vk_unity_batches)
  get_property(_targets GLOBAL PROPERTY VK_UNITY_LIBRARY_TARGETS)
  foreach(_t IN LISTS _targets)
    get_property(_folder GLOBAL PROPERTY VK_UNITY_FOLDER_${_t})
    string(MAKE_C_IDENTIFIER "${_folder}" _id)
    get_property(_sets GLOBAL PROPERTY VK_UNITY_APART_${_id})
    get_target_property(_src ${_t} SOURCES)
    list(FILTER _src INCLUDE REGEX "\\.cpp$")
    list(SORT _src)
    set(_names)
    foreach(_f IN LISTS _src)
      get_filename_component(_b ${_f} NAME)
      list(APPEND _names ${_b})
    endforeach()
    foreach(_s IN LISTS _sets)
      string(REPLACE "|" ";" _s "${_s}")
      foreach(_b IN LISTS _s)
        if(NOT _b IN_LIST _names)
          message(FATAL_ERROR "vk_unity_apart(${_folder} ...) names ${_b}, which ${_folder} does not hold")
        endif()
      endforeach()
    endforeach()
    set(_named)
    foreach(_s IN LISTS _sets)
      string(REPLACE "|" ";" _s "${_s}")
      list(APPEND _named ${_s})
    endforeach()
    set(_first)
    set(_then)
    foreach(_f IN LISTS _src)
      get_filename_component(_b ${_f} NAME)
      if(_b IN_LIST _named)
        list(APPEND _first ${_f})
      else()
        list(APPEND _then ${_f})
      endif()
    endforeach()
    set(_count 0)
    foreach(_f IN LISTS _first _then)
      get_filename_component(_b ${_f} NAME)
      set(_avoid)
      foreach(_s IN LISTS _sets)
        string(REPLACE "|" ";" _s "${_s}")
        if(_b IN_LIST _s)
          list(APPEND _avoid ${_s})
        endif()
      endforeach()
      list(REMOVE_ITEM _avoid ${_b})
      set(_at ${_count})
      set(_i 0)
      while(_i LESS _count)
        list(LENGTH _batch_${_i} _len)
        set(_fits OFF)
        if(_len LESS 8)
          set(_fits ON)
          foreach(_a IN LISTS _avoid)
            if(_a IN_LIST _batch_${_i})
              set(_fits OFF)
            endif()
          endforeach()
        endif()
        if(_fits)
          set(_at ${_i})
          break()
        endif()
        math(EXPR _i "${_i} + 1")
      endwhile()
      if(_at EQUAL _count)
        set(_batch_${_at})
        math(EXPR _count "${_count} + 1")
      endif()
      list(APPEND _batch_${_at} ${_b})
      set_source_files_properties(${_f} TARGET_DIRECTORY ${_t} PROPERTIES UNITY_GROUP ${_at})
    endforeach()
    foreach(_i RANGE ${_count})
      unset(_batch_${_i})
    endforeach()
  endforeach()
endfunction()
if(VK_UNITY_LIBRARIES)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _vk_unity_batches)
endif()

# One GoogleTest binary per library: tests/<folder>/*_test.cpp.
function(vk_tests folder lib)
  vk_layer(tests tests/${folder} ${lib})
  if(NOT TARGET ${lib})
    return()
  endif()
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${folder}/*.cpp)
  if(NOT _src)
    return()
  endif()
  string(REPLACE "/" "_" _name "test_${folder}")
  add_executable(${_name} ${_src})
  target_link_libraries(${_name} PRIVATE ${lib} GTest::gtest GTest::gtest_main)
  get_property(_qt GLOBAL PROPERTY VK_QT_${lib})
  if(_qt)
    vk_automoc(${_name} ${_src})
  endif()
  target_include_directories(${_name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${_name} PRIVATE VK_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
  # Test code needs no full optimisation; the libraries it tests keep theirs.
  target_compile_options(${_name} PRIVATE ${VK_TEST_OPTIMIZE})
  if(VK_UNITY_TESTS)
    # Most of a test unit's compile time is GoogleTest's and the libraries'
    # headers and templates, the same in every unit of a binary: a batch pays
    # it once. Batches stay small enough to spread over the cores.
    set_target_properties(${_name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  vk_warnings(${_name})
  vk_precompile(${_name} test "${_qt}" ${VK_PCH_TEST})
  include(GoogleTest)
  if(VK_SANITIZE)
    set(_env "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
  else()
    set(_env "QT_QPA_PLATFORM=offscreen")
  endif()
  if(VK_TEST_PER_SUITE)
    # One CTest test per suite: a suite's tests share one process, whose start
    # and end (the sanitizers' set-up, the leak check at exit) otherwise cost
    # more than most tests do.
    set(_file ${CMAKE_CURRENT_BINARY_DIR}/${_name}_suites.cmake)
    add_custom_command(TARGET ${_name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:${_name}> -D TEST_FILE=${_file}
              -D TEST_LIST=${_name}_TESTS -D TEST_ENV=${_env} -P ${CMAKE_SOURCE_DIR}/cmake/TestSuites.cmake
      BYPRODUCTS ${_file} VERBATIM)
    set(_include ${CMAKE_CURRENT_BINARY_DIR}/${_name}_suites_include.cmake)
    file(WRITE ${_include} "if(EXISTS \"${_file}\")\n  include(\"${_file}\")\nelse()\n"
                           "  add_test(${_name}_NOT_BUILT ${_name}_NOT_BUILT)\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_include})
  else()
    gtest_discover_tests(${_name}
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "${_env}")
  endif()
  set_property(GLOBAL APPEND PROPERTY VK_TEST_BINARIES ${_name})
endfunction()

# What the tests of every binary share beyond what discovery sets (which takes
# one value per property): the changes to their environment above, and the
# expected run time of the slow ones (tests/TestCosts.cmake), so that CTest
# starts those first and no core idles at the end. Read by CTest after the
# discovered tests, whose names each binary's list (<binary>_TESTS) holds.
function(_vk_write_test_settings)
  get_property(_binaries GLOBAL PROPERTY VK_TEST_BINARIES)
  set(_changes)
  if(VK_TEST_TMPDIR)
    list(APPEND _changes "TMPDIR=set:${VK_TEST_TMPDIR}")
  endif()
  if(VK_TEST_PATH_PREPEND)
    list(APPEND _changes "PATH=path_list_prepend:${VK_TEST_PATH_PREPEND}")
  endif()
  set(_file ${CMAKE_BINARY_DIR}/TestSettings.cmake)
  file(WRITE ${_file} "# Written by cmake/Vellumkeep.cmake.\n")
  if(_changes)
    file(APPEND ${_file} "foreach(_list IN ITEMS ${_binaries})\n"
                         "  if(DEFINED \${_list}_TESTS)\n"
                         "    set_tests_properties(\${\${_list}_TESTS} PROPERTIES\n"
                         "      ENVIRONMENT_MODIFICATION \"${_changes}\")\n"
                         "  endif()\n"
                         "endforeach()\n")
  endif()
  if(VK_SANITIZE)
    file(APPEND ${_file} "set(VK_SANITIZER_TREE ON)\n")
  endif()
  if(VK_TEST_PER_SUITE)
    file(APPEND ${_file} "set(VK_TEST_PER_SUITE ON)\n")
  endif()
  file(APPEND ${_file} "include(\"${CMAKE_SOURCE_DIR}/tests/TestCosts.cmake\")\n")
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${_file})
endfunction()
if(VK_TESTS)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _vk_write_test_settings)
endif()

# The layering check (tools/check-layers) reads what each folder may include
# from <build>/layers.txt, written at the end of configuring: one line per
# library (its folder and declared links), per test folder (its library), per
# program folder (app/, bench/, fuzz/: what its executables link) and per Qt
# module reached (its header folder and the modules it links).
function(vk_layer)
  string(JOIN " " _line ${ARGN})
  set_property(GLOBAL APPEND PROPERTY VK_LAYERS "${_line}")
endfunction()

# The files in <folder> belong to the given executables: they may include what
# those link. Executables in subfolders of the root (bench/, fuzz/) are found
# without this.
function(vk_layer_program folder)
  string(JOIN " " _targets ${ARGN})
  set_property(GLOBAL APPEND PROPERTY VK_LAYER_PROGRAMS "${folder}=${_targets}")
endfunction()

function(_vk_links_of out)
  set(_all)
  foreach(_t IN LISTS ARGN)
    if(TARGET ${_t})
      get_target_property(_l ${_t} LINK_LIBRARIES)
      if(_l)
        list(APPEND _all ${_l})
      endif()
    endif()
  endforeach()
  list(FILTER _all EXCLUDE REGEX "^\\$<|^-")
  list(REMOVE_DUPLICATES _all)
  set(${out} ${_all} PARENT_SCOPE)
endfunction()

function(_vk_write_layers)
  get_property(_lines GLOBAL PROPERTY VK_LAYERS)
  get_property(_programs GLOBAL PROPERTY VK_LAYER_PROGRAMS)
  get_property(_subdirs DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
  foreach(_d IN LISTS _subdirs)
    get_property(_targets DIRECTORY ${_d} PROPERTY BUILDSYSTEM_TARGETS)
    file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${_d})
    string(JOIN " " _targets ${_targets})
    list(APPEND _programs "${_rel}=${_targets}")
  endforeach()
  foreach(_p IN LISTS _programs)
    string(REGEX MATCH "^[^=]*" _folder "${_p}")
    string(REGEX REPLACE "^[^=]*=" "" _targets "${_p}")
    string(REPLACE " " ";" _targets "${_targets}")
    _vk_links_of(_links ${_targets})
    string(JOIN " " _line program ${_folder} ${_links})
    list(APPEND _lines "${_line}")
  endforeach()
  # Qt modules named anywhere, and those they link.
  string(REGEX MATCHALL "Qt6?::[A-Za-z]+" _todo "${_lines}")
  set(_seen)
  while(_todo)
    list(POP_FRONT _todo _q)
    string(REPLACE "Qt::" "Qt6::" _q ${_q})
    if(_q IN_LIST _seen OR NOT TARGET ${_q})
      continue()
    endif()
    list(APPEND _seen ${_q})
    string(REPLACE "Qt6::" "Qt" _dirname ${_q})
    get_target_property(_inc ${_q} INTERFACE_INCLUDE_DIRECTORIES)
    list(FILTER _inc INCLUDE REGEX "/${_dirname}$")
    if(NOT _inc)
      set(_inc -)
    endif()
    get_target_property(_deps ${_q} INTERFACE_LINK_LIBRARIES)
    string(REGEX MATCHALL "Qt6?::[A-Za-z]+" _deps "${_deps}")
    string(REPLACE "Qt::" "Qt6::" _deps "${_deps}")
    list(APPEND _todo ${_deps})
    string(JOIN " " _line qt ${_q} ${_inc} ${_deps})
    list(APPEND _lines "${_line}")
  endwhile()
  list(PREPEND _lines "source ${CMAKE_SOURCE_DIR}")
  list(JOIN _lines "\n" _text)
  file(WRITE ${CMAKE_BINARY_DIR}/layers.txt "${_text}\n")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _vk_write_layers)
