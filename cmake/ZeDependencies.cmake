# Every third-party dependency, found once, as imported targets so that their
# headers are system includes and never trip our warnings.
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS system thread regex filesystem chrono iostreams)
find_package(Protobuf REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(jsoncpp CONFIG REQUIRED)
find_package(automotive-dlt CONFIG REQUIRED)
find_package(websocketpp CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TinyXML REQUIRED IMPORTED_TARGET tinyxml)

find_package(Armadillo REQUIRED)
if(NOT TARGET ze::armadillo)
  add_library(ze::armadillo INTERFACE IMPORTED)
  set_target_properties(ze::armadillo PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${ARMADILLO_INCLUDE_DIRS}"
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${ARMADILLO_INCLUDE_DIRS}"
    INTERFACE_LINK_LIBRARIES "${ARMADILLO_LIBRARIES}")
endif()

if(ZE_BUILD_TESTS)
  find_package(GTest CONFIG REQUIRED)
  include(GoogleTest)
  list(APPEND CMAKE_MODULE_PATH /usr/share/cmake/geographiclib)
  # The independent reference of the geodesy tests: required, so that they
  # never go missing quietly.
  find_package(GeographicLib REQUIRED)
  if(NOT TARGET ze::geographiclib)
    add_library(ze::geographiclib INTERFACE IMPORTED)
    set_target_properties(ze::geographiclib PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES "${GeographicLib_INCLUDE_DIRS}"
      INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${GeographicLib_INCLUDE_DIRS}"
      INTERFACE_LINK_LIBRARIES "${GeographicLib_LIBRARIES}")
  endif()
  # Reference rotations for the attitude maths; tests only.
  find_package(Eigen3 3.3 CONFIG REQUIRED)
  # Reference point-in-polygon answers for the local map's areas; tests only.
  find_package(GEOS CONFIG REQUIRED)
  find_program(ZE_PROTOC_EXECUTABLE protoc REQUIRED)
  # Writes the map databases of the map-source tests, as a map tool would.
  find_program(ZE_SQLITE3_EXECUTABLE sqlite3 REQUIRED)
  find_program(ZE_SYSTEM_PYTHON /usr/bin/python3 NO_DEFAULT_PATH)
endif()
if(ZE_BUILD_BENCHMARKS)
  find_package(benchmark CONFIG QUIET)
endif()
