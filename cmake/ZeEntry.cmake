# The products: the shared library libve_duz_sh.so, which a host loads, and
# the stand-alone program ve_duz, which runs the same service as a process of
# its own. Both are made of every object of the libraries below, linked whole:
# a manager's factory and a version tag register from static objects that
# nothing references, and an archive would drop them. The objects keep the
# order of ZE_ENTRY_LIBRARIES, which is the order in which the factories
# register: the framework's, the managers', then the SDK adaptors' with the
# persistence facade before the sensor-data provider, and the entry's
# ("MpdConfig") last.
#
# The library exports ze_sdk_createPositioning and the allocation functions
# (malloc, calloc, realloc, free) and nothing else (ve_duz/exports.map).
# Sanitizer builds bring their own allocator: there the library defines no
# allocation functions and exports the entry alone.

set(ZE_ENTRY_LIBRARIES
  zebase_core zebase_log zebase_config zebase_version zebase_memory zebase_os zebase_ipc zebase_persistency
  zebase_logging
  dozer funit_nds_user
  funit_positioning_nds funit_positioning_common funit_positioning_dr funit_positioning_localmap
  funit_positioning_mapmatch funit_positioning_worker
  zecl_core zecl_comm zecl_app
  zecm_persistence mgr_pos_iface mgr_pos_ifsensors
  mgr_mpd mgr_positioning mgr_persistence
  fcallcpp_adaptor fcallcpp_manager fcallcpp_common fcallcpp_pos
  ve_duz)

set(ZE_ENTRY_OBJECTS)
if(NOT ZE_SANITIZE)
  list(APPEND ZE_ENTRY_OBJECTS $<TARGET_OBJECTS:zebase_alloc_exports>)
endif()
foreach(_lib IN LISTS ZE_ENTRY_LIBRARIES)
  list(APPEND ZE_ENTRY_OBJECTS $<TARGET_OBJECTS:${_lib}>)
endforeach()

add_library(ve_duz_sh SHARED ${ZE_ENTRY_OBJECTS})
# The archives as well, for their dependencies outside the project; every
# object they hold is already in, so the linker takes none from them.
target_link_libraries(ve_duz_sh PRIVATE ${ZE_ENTRY_LIBRARIES})
set(_ze_exports ${PROJECT_SOURCE_DIR}/ve_duz/exports.map)
if(ZE_SANITIZE)
  set(_ze_exports ${PROJECT_SOURCE_DIR}/ve_duz/exports-sanitized.map)
endif()
target_link_options(ve_duz_sh PRIVATE "LINKER:--version-script=${_ze_exports}" "LINKER:--no-undefined")
set_target_properties(ve_duz_sh PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/ve_duz
  LINK_DEPENDS ${_ze_exports})

# The stand-alone program: its main (ve_duz/standalone) on the same objects.
add_executable(ve_duz_main $<TARGET_OBJECTS:ve_duz_standalone> ${ZE_ENTRY_OBJECTS})
target_link_libraries(ve_duz_main PRIVATE ve_duz_standalone ${ZE_ENTRY_LIBRARIES})
set_target_properties(ve_duz_main PROPERTIES OUTPUT_NAME ve_duz RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/ve_duz)
