# ze_add_library(NAME <target> [DEPS <targets>...] [PRIVATE_DEPS <targets>...]
#                [PROTO_ROOTS <dir>...] [EXCLUDE <src/...cpp>...])
# A static, position-independent library from <dir>/src/**/*.cpp (but the
# EXCLUDE files, relative to <dir>, which another target builds) with public
# headers in <dir>/include. Every .proto under a PROTO_ROOT is compiled for the
# lite runtime; generated headers are included relative to that root
# ("ipc/IPC.pb.h" for <root>/ipc/IPC.proto). The schemas of DEPS can be
# imported the same way; the target property ZE_PROTO_ROOTS lists every root
# a schema of this library can see (its own first).
#
# The linker keeps an object of a static archive only when something
# references it, and a static registrar (a version tag, a factory) is
# referenced by nobody. Each registrar therefore sits in an object its
# library's users reach anyway (the zebase tag beside the version list, the
# dozer tag beside the positions); the final shared library links the archives
# whole ($<LINK_LIBRARY:WHOLE_ARCHIVE,...>) so that none is lost.
function(ze_add_library)
  cmake_parse_arguments(ARG "" "NAME" "DEPS;PRIVATE_DEPS;PROTO_ROOTS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  foreach(_excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM _sources ${CMAKE_CURRENT_SOURCE_DIR}/${_excluded})
  endforeach()
  if(NOT _sources)
    # A library whose first sources are still to come (or only schemas).
    set(_sources ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_empty.cpp)
    file(WRITE ${_sources} "// no sources yet\n")
  endif()
  add_library(${ARG_NAME} STATIC ${_sources})
  target_include_directories(${ARG_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                         PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})

  set(_gen ${CMAKE_CURRENT_BINARY_DIR}/gen)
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
  set_target_properties(${ARG_NAME} PROPERTIES ZE_PROTO_ROOTS "${_import_dirs}")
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
  foreach(_root IN LISTS ARG_PROTO_ROOTS)
    file(GLOB_RECURSE _protos CONFIGURE_DEPENDS ${_root}/*.proto)
    foreach(_proto IN LISTS _protos)
      file(RELATIVE_PATH _rel ${_root} ${_proto})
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
    endforeach()
  endforeach()
  if(_generated)
    target_sources(${ARG_NAME} PRIVATE ${_generated})
    target_include_directories(${ARG_NAME} SYSTEM PUBLIC ${_gen})
    target_link_libraries(${ARG_NAME} PUBLIC protobuf::libprotobuf-lite)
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
function(ze_add_benchmark)
  if(NOT ZE_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} Threads::Threads)
endfunction()
