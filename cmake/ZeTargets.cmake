# Libraries and their layers ------------------------------------------------
#
# Every library is a layer, or is split into layers (ze_add_layer), and the
# dependencies between layers point one way: the sources and headers of a
# layer may include headers of their own layer and of the layers it depends
# on (directly or through them), never of another. ze_finish_layers() writes
# the map of every layer's files and checks every include of every layer
# against it as part of the build (target ze_layer_check), so an upward
# include fails the build. The maps of the split libraries are their
# CMakeLists.txt (zebase/, funit/positioning/, zecl/). The libraries above
# both the framework and the positioning units (managers, SDK adaptors, the
# entry) are one ze_add_upper_library line each in the top-level
# CMakeLists.txt.
#
# Sources are static, position-independent libraries with public headers in
# <dir>/include and private ones in <dir>/src. Every .proto is compiled for
# the lite runtime; generated headers are included relative to the library's
# proto root ("ipc/IPC.pb.h" for <root>/ipc/IPC.proto). The schemas of DEPS
# can be imported the same way; the target property ZE_PROTO_ROOTS lists
# every root a schema of the library can see (its own first).
#
# The linker keeps an object of a static archive only when something
# references it, and a static registrar (a version tag, a factory) is
# referenced by nobody. Each registrar therefore sits in an object its
# library's users reach anyway (the zebase tag beside the version list, the
# dozer tag beside the positions); the final shared library links the archives
# whole ($<LINK_LIBRARY:WHOLE_ARCHIVE,...>) so that none is lost.

# Records a layer for the include check: its files (absolute), the layers
# and targets it depends on, and the names of its generated headers.
function(_ze_register_layer NAME)
  cmake_parse_arguments(ARG "" "DIR" "FILES;DEPS;GENERATED" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set_property(GLOBAL APPEND PROPERTY ZE_LAYERS ${NAME})
  set_property(GLOBAL PROPERTY ZE_LAYER_FILES_${NAME} ${ARG_FILES})
  set_property(GLOBAL PROPERTY ZE_LAYER_DEPS_${NAME} ${ARG_DEPS})
  set_property(GLOBAL PROPERTY ZE_LAYER_GENERATED_${NAME} ${ARG_GENERATED})
  set_property(GLOBAL APPEND PROPERTY ZE_LAYER_ROOTS ${ARG_DIR}/include ${ARG_DIR}/src)
endfunction()

# The one builder behind ze_add_library, ze_add_layer and
# ze_add_upper_library. DIR is the library's directory (default: the current
# one); generated files go below the matching build directory.
function(_ze_build_library NAME)
  cmake_parse_arguments(ARG "" "DIR" "SOURCES;HEADERS;PROTOS;PROTO_ROOTS;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(RELATIVE_PATH _rel_dir ${PROJECT_SOURCE_DIR} ${ARG_DIR})
  set(_bin ${PROJECT_BINARY_DIR}/${_rel_dir})
  set(_sources ${ARG_SOURCES})
  if(NOT _sources)
    # A layer whose first sources are still to come (or only schemas).
    set(_sources ${_bin}/${NAME}_empty.cpp)
    file(WRITE ${_sources} "// no sources yet\n")
  endif()
  add_library(${NAME} STATIC ${_sources} ${ARG_HEADERS})
  set_target_properties(${NAME} PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${_bin})
  target_include_directories(${NAME} PUBLIC ${ARG_DIR}/include PRIVATE ${ARG_DIR}/src)
  target_link_libraries(${NAME} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})

  set(_gen ${_bin}/gen)
  set(_import_dirs ${ARG_PROTO_ROOTS})
  # Schemas of libraries we depend on are importable too.
  foreach(_dep IN LISTS ARG_DEPS)
    if(TARGET ${_dep})
      get_target_property(_dep_roots ${_dep} ZE_PROTO_ROOTS)
      if(_dep_roots)
        list(APPEND _import_dirs ${_dep_roots})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES _import_dirs)
  set_target_properties(${NAME} PROPERTIES ZE_PROTO_ROOTS "${_import_dirs}")
  set(_import_args)
  foreach(_dir IN LISTS _import_dirs)
    list(APPEND _import_args -I ${_dir})
  endforeach()

  # protoc names its outputs after the path below the proto root, which is
  # what the generated code uses in its own #include lines; FindProtobuf's
  # protobuf_generate cannot place them so, hence the commands here.
  # A schema may import from any root; depending on all of them is cheap.
  set(_all_protos)
  foreach(_dir IN LISTS _import_dirs)
    file(GLOB_RECURSE _p CONFIGURE_DEPENDS ${_dir}/*.proto)
    list(APPEND _all_protos ${_p})
  endforeach()
  set(_generated)
  set(_generated_names)
  foreach(_proto IN LISTS ARG_PROTOS)
    set(_rel)
    foreach(_root IN LISTS ARG_PROTO_ROOTS)
      file(RELATIVE_PATH _candidate ${_root} ${_proto})
      if(NOT _rel AND NOT _candidate MATCHES "^\\.\\./")
        set(_rel ${_candidate})
      endif()
    endforeach()
    if(NOT _rel)
      message(FATAL_ERROR "${_proto} lies below no proto root of ${NAME}")
    endif()
    string(REGEX REPLACE "\\.proto$" "" _stem ${_rel})
    set(_out ${_gen}/${_stem}.pb.h ${_gen}/${_stem}.pb.cc)
    add_custom_command(
      OUTPUT ${_out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_gen}
      COMMAND protobuf::protoc --cpp_out=${_gen} ${_import_args} ${_proto}
      DEPENDS ${_all_protos} protobuf::protoc
      COMMENT "Generating ${_stem}.pb.cc"
      VERBATIM)
    list(APPEND _generated ${_out})
    list(APPEND _generated_names ${_stem}.pb.h)
  endforeach()
  if(_generated)
    target_sources(${NAME} PRIVATE ${_generated})
    target_include_directories(${NAME} SYSTEM PUBLIC ${_gen})
    target_link_libraries(${NAME} PUBLIC protobuf::libprotobuf-lite)
  endif()
  _ze_register_layer(${NAME} DIR ${ARG_DIR} FILES ${ARG_SOURCES} ${ARG_HEADERS} ${ARG_PROTOS}
                     DEPS ${ARG_DEPS} ${ARG_PRIVATE_DEPS} GENERATED ${_generated_names})
endfunction()

# ze_add_library(NAME <target> [DEPS <targets>...] [PRIVATE_DEPS <targets>...]
#                [PROTO_ROOTS <dir>...])
# A library that is one layer: every .cpp below <dir>/src, every header below
# <dir>/include and <dir>/src, every .proto below a PROTO_ROOT.
function(ze_add_library)
  cmake_parse_arguments(ARG "" "NAME" "DEPS;PRIVATE_DEPS;PROTO_ROOTS" ${ARGN})
  _ze_whole_library(${ARG_NAME} ${CMAKE_CURRENT_SOURCE_DIR} PROTO_ROOTS ${ARG_PROTO_ROOTS}
                    DEPS ${ARG_DEPS} PRIVATE_DEPS ${ARG_PRIVATE_DEPS})
endfunction()

# A library of one layer in DIR: every file below its src/ and include/.
function(_ze_whole_library NAME DIR)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;PROTO_ROOTS" ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS ${DIR}/src/*.cpp)
  file(GLOB_RECURSE _headers CONFIGURE_DEPENDS ${DIR}/include/*.h ${DIR}/src/*.h)
  set(_protos)
  foreach(_root IN LISTS ARG_PROTO_ROOTS)
    file(GLOB_RECURSE _p CONFIGURE_DEPENDS ${_root}/*.proto)
    list(APPEND _protos ${_p})
  endforeach()
  _ze_build_library(${NAME} DIR ${DIR} SOURCES ${_sources} HEADERS ${_headers} PROTOS ${_protos}
                    PROTO_ROOTS ${ARG_PROTO_ROOTS} DEPS ${ARG_DEPS} PRIVATE_DEPS ${ARG_PRIVATE_DEPS})
endfunction()

# ze_add_upper_library(<dir> [NAME <target>] [DEPS <targets>...] [PRIVATE_DEPS <targets>...])
# A library above both the agent framework and the positioning units (zecl
# and funit_positioning, whose every layer it may use): a manager (mgr/...,
# zecm/...), an SDK adaptor (fcallcpp/...) or the entry (ve_duz). Called once
# per library from the top-level CMakeLists.txt, after the libraries below
# and before ze_finish_layers(); one layer, built like ze_add_library from
# every file below <dir>/src and <dir>/include, with the schemas below either
# of them (generated headers named relative to that folder). DEPS adds the
# upper libraries it builds on. <dir>/test is added when it holds a
# CMakeLists.txt. NAME defaults to <dir> with "/" turned into "_"
# ("mgr/positioning" -> mgr_positioning).
function(ze_add_upper_library DIR)
  cmake_parse_arguments(ARG "" "NAME" "DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_NAME)
    string(REPLACE "/" "_" ARG_NAME ${DIR})
  endif()
  set(_dir ${PROJECT_SOURCE_DIR}/${DIR})
  if(NOT IS_DIRECTORY ${_dir}/src AND NOT IS_DIRECTORY ${_dir}/include)
    message(FATAL_ERROR "ze_add_upper_library(${DIR}): neither ${DIR}/src nor ${DIR}/include exists")
  endif()
  set(_roots)
  foreach(_root IN ITEMS ${_dir}/include ${_dir}/src)
    if(IS_DIRECTORY ${_root})
      list(APPEND _roots ${_root})
    endif()
  endforeach()
  _ze_whole_library(${ARG_NAME} ${_dir} PROTO_ROOTS ${_roots}
                    DEPS zecl funit_positioning ${ARG_DEPS} PRIVATE_DEPS ${ARG_PRIVATE_DEPS})
  if(ZE_BUILD_TESTS AND EXISTS ${_dir}/test/CMakeLists.txt)
    add_subdirectory(${_dir}/test ${PROJECT_BINARY_DIR}/${DIR}/test)
  endif()
endfunction()

# ze_add_layer(NAME <target> FILES <pattern>... [EXCEPT <pattern>...]
#              [DEPS <layers/targets>...] [PRIVATE_DEPS <targets>...] [PROTO_ROOT <dir>])
# One layer of a library split into several. Each pattern is taken relative
# to both <dir>/src and <dir>/include ("log/*", "os/Mutex.*", "os/*Thread*";
# a "*" stays within one directory) and claims the .cpp, .h and .proto files
# it matches, but for those an EXCEPT pattern matches (which another layer
# claims). A pattern may name a directory still to come ("MapMatch/*"): its
# files join the layer as they appear. Every file of the two directories
# must be claimed by exactly one layer: ze_check_layer_files() fails the
# configuration otherwise, and names the file, so that a new file is given
# its layer at once.
function(ze_add_layer)
  cmake_parse_arguments(ARG "" "NAME;PROTO_ROOT" "FILES;EXCEPT;DEPS;PRIVATE_DEPS" ${ARGN})
  set(_excluded)
  foreach(_pattern IN LISTS ARG_EXCEPT)
    file(GLOB _matched CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/${_pattern}
                                         ${CMAKE_CURRENT_SOURCE_DIR}/include/${_pattern})
    list(APPEND _excluded ${_matched})
  endforeach()
  set(_sources)
  set(_headers)
  set(_protos)
  foreach(_pattern IN LISTS ARG_FILES)
    file(GLOB _matched CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/${_pattern}
                                         ${CMAKE_CURRENT_SOURCE_DIR}/include/${_pattern})
    if(_excluded)
      list(REMOVE_ITEM _matched ${_excluded})
    endif()
    foreach(_file IN LISTS _matched)
      if(_file MATCHES "\\.cpp$")
        list(APPEND _sources ${_file})
      elseif(_file MATCHES "\\.h$")
        list(APPEND _headers ${_file})
      elseif(_file MATCHES "\\.proto$")
        list(APPEND _protos ${_file})
      endif()
    endforeach()
  endforeach()
  set(_claimed ${_sources} ${_headers} ${_protos})
  set_property(DIRECTORY APPEND PROPERTY ZE_CLAIMED_FILES ${_claimed})
  _ze_build_library(${ARG_NAME} SOURCES ${_sources} HEADERS ${_headers} PROTOS ${_protos}
                    PROTO_ROOTS ${ARG_PROTO_ROOT} DEPS ${ARG_DEPS} PRIVATE_DEPS ${ARG_PRIVATE_DEPS})
endfunction()

# ze_check_layer_files()
# After the ze_add_layer calls of a directory: every .cpp, .h and .proto
# below src/ and include/ is claimed by exactly one layer.
function(ze_check_layer_files)
  file(GLOB_RECURSE _all CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.h ${CMAKE_CURRENT_SOURCE_DIR}/src/*.proto
       ${CMAKE_CURRENT_SOURCE_DIR}/include/*.h ${CMAKE_CURRENT_SOURCE_DIR}/include/*.proto)
  get_property(_claimed DIRECTORY PROPERTY ZE_CLAIMED_FILES)
  set(_problems)
  foreach(_file IN LISTS _all)
    list(FIND _claimed ${_file} _index)
    if(_index EQUAL -1)
      file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${_file})
      list(APPEND _problems "${_rel} belongs to no layer")
    endif()
  endforeach()
  set(_seen)
  foreach(_file IN LISTS _claimed)
    list(FIND _seen ${_file} _index)
    if(NOT _index EQUAL -1)
      file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${_file})
      list(APPEND _problems "${_rel} belongs to two layers")
    endif()
    list(APPEND _seen ${_file})
  endforeach()
  if(_problems)
    file(RELATIVE_PATH _here ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_LIST_FILE})
    string(REPLACE ";" "\n  " _text "${_problems}")
    message(FATAL_ERROR "Layers of ${_here}:\n  ${_text}\nGive each file its layer in the FILES of one ze_add_layer there.")
  endif()
endfunction()

# ze_add_layer_group(NAME <target> LAYERS <layers>...)
# One target standing for several layers (what users of the library link).
function(ze_add_layer_group)
  cmake_parse_arguments(ARG "" "NAME" "LAYERS" ${ARGN})
  add_library(${ARG_NAME} INTERFACE)
  target_link_libraries(${ARG_NAME} INTERFACE ${ARG_LAYERS})
  set(_roots)
  foreach(_layer IN LISTS ARG_LAYERS)
    get_target_property(_r ${_layer} ZE_PROTO_ROOTS)
    if(_r)
      list(APPEND _roots ${_r})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES _roots)
  set_target_properties(${ARG_NAME} PROPERTIES ZE_PROTO_ROOTS "${_roots}")
  _ze_register_layer(${ARG_NAME} DEPS ${ARG_LAYERS})
endfunction()

# ze_finish_layers()
# Once every library is declared (end of the top-level CMakeLists.txt):
# writes the layer map and checks the includes of every layer at each build.
function(ze_finish_layers)
  set(_map ${CMAKE_BINARY_DIR}/layers.txt)
  set(_text "")
  set(_all_files)
  get_property(_roots GLOBAL PROPERTY ZE_LAYER_ROOTS)
  list(REMOVE_DUPLICATES _roots)
  foreach(_root IN LISTS _roots)
    string(APPEND _text "root\t${_root}\n")
  endforeach()
  get_property(_layers GLOBAL PROPERTY ZE_LAYERS)
  foreach(_layer IN LISTS _layers)
    string(APPEND _text "layer\t${_layer}\n")
    get_property(_deps GLOBAL PROPERTY ZE_LAYER_DEPS_${_layer})
    foreach(_dep IN LISTS _deps)
      string(APPEND _text "dep\t${_layer}\t${_dep}\n")
    endforeach()
    get_property(_files GLOBAL PROPERTY ZE_LAYER_FILES_${_layer})
    foreach(_file IN LISTS _files)
      string(APPEND _text "file\t${_layer}\t${_file}\n")
      list(APPEND _all_files ${_file})
    endforeach()
    get_property(_generated GLOBAL PROPERTY ZE_LAYER_GENERATED_${_layer})
    foreach(_name IN LISTS _generated)
      string(APPEND _text "generated\t${_layer}\t${_name}\n")
    endforeach()
  endforeach()
  file(WRITE ${_map}.new "${_text}")
  file(COPY_FILE ${_map}.new ${_map} ONLY_IF_DIFFERENT)
  # The system's Python: the checker needs nothing beyond its standard library.
  find_program(ZE_LAYER_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(ZE_LAYER_PYTHON python3 REQUIRED)
  set(_script ${PROJECT_SOURCE_DIR}/scripts/check_layers.py)
  set(_stamp ${CMAKE_BINARY_DIR}/layers.checked)
  add_custom_command(
    OUTPUT ${_stamp}
    COMMAND ${ZE_LAYER_PYTHON} ${_script} ${_map}
    COMMAND ${CMAKE_COMMAND} -E touch ${_stamp}
    DEPENDS ${_map} ${_script} ${_all_files}
    COMMENT "Checking the includes of every layer"
    VERBATIM)
  add_custom_target(ze_layer_check ALL DEPENDS ${_stamp})
  if(ZE_BUILD_TESTS)
    add_test(NAME LayerCheck.FindsUpwardIncludes
             COMMAND ${ZE_LAYER_PYTHON} ${PROJECT_SOURCE_DIR}/scripts/test_check_layers.py)
    # README's tables of layers claim what the build gives each layer.
    add_test(NAME LayerCheck.ReadmeTablesMatchTheBuild
             COMMAND ${ZE_LAYER_PYTHON} ${PROJECT_SOURCE_DIR}/scripts/check_readme_layers.py
                     ${PROJECT_SOURCE_DIR}/README.md ${_map})
  endif()
endfunction()

# ze_add_test(NAME <name> SOURCES <files>... [LIBS <targets>...] [LABELS <labels>...]
#             [DEFINITIONS <NAME=value>...] [TIMEOUT <s>] [ISOLATED])
# One GoogleTest executable linked with the shared test support
# (testsupport/include/test); every test case becomes a CTest test. The label
# "threaded" marks tests that the ThreadSanitizer configuration runs.
# DEFINITIONS are extra compile definitions, e.g. paths of outside tools.
# ISOLATED: the cases expect a fresh process each; run whole, the binary runs
# every case in a child process of its own (test/IsolatedMain.h).
function(ze_add_test)
  if(NOT ZE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "ISOLATED" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;DEFINITIONS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(ARG_ISOLATED)
    set(_main ze_test_isolated_main)
  else()
    set(_main GTest::gtest_main)
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} ze_testsupport ${_main} GTest::gmock Threads::Threads)
  target_compile_definitions(${ARG_NAME} PRIVATE
    ZE_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    ZE_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}"
    ${ARG_DEFINITIONS})
  set(_props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND _props LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${ARG_NAME} DISCOVERY_MODE PRE_TEST
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                       PROPERTIES ${_props})
endfunction()

# ze_add_benchmark(NAME <name> SOURCES <files>... [LIBS <targets>...])
# A plain program that prints its own figures; built, never run by the tests.
# It may use the header-only helpers of the shared test support
# (test/BenchRounds.h), not its library.
function(ze_add_benchmark)
  if(NOT ZE_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/testsupport/include)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} Threads::Threads)
endfunction()
