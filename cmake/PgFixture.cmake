# Test fixtures with a real PostgreSQL, and the function that adds a GoogleTest
# executable to the suite.
#
# Included by the top-level CMakeLists.txt after enable_testing() and
# include(GoogleTest). It defines, for each server version V in 18 and 15:
#   - the tests pgV_start (FIXTURES_SETUP pgV) and pgV_stop (FIXTURES_CLEANUP
#     pgV): one throwaway cluster in ${CMAKE_BINARY_DIR}/pgtest/V for the whole
#     ctest run, started fresh by scripts/pg-sandbox and stopped at the end,
#     whether the tests passed or not;
#   - the variable AMBREL_PGV_CONF: the cluster's connection file (conn.env),
#     which the tests find through the environment variable of the same name.
#
# ambrel_add_gtest(NAME <target> SOURCES <src>... [LIBS <lib>...]
#                  [DB pg18 [pg15]] [PROPERTIES <prop> <value>...])
#   Adds the executable <target>, links it with GoogleTest's main and GMock,
#   and registers every test it contains (gtest_discover_tests). With DB the
#   tests require those fixtures and see AMBREL_PG18_CONF / AMBREL_PG15_CONF.
#
# ambrel_use_db(TESTS <test>... DB pg18 [pg15])
#   The same for tests added with add_test (process tests of a binary, say).

set(AMBREL_PG_SANDBOX ${PROJECT_SOURCE_DIR}/scripts/pg-sandbox)
set(AMBREL_PG_VERSIONS 18 15)

foreach(_v IN LISTS AMBREL_PG_VERSIONS)
  set(_dir ${CMAKE_BINARY_DIR}/pgtest/${_v})
  set(AMBREL_PG${_v}_CONF ${_dir}/conn.env)
  add_test(NAME pg${_v}_start
           COMMAND ${AMBREL_PG_SANDBOX} start ${_dir} --version ${_v} --fresh)
  set_tests_properties(pg${_v}_start PROPERTIES FIXTURES_SETUP pg${_v} TIMEOUT 180)
  add_test(NAME pg${_v}_stop COMMAND ${AMBREL_PG_SANDBOX} stop ${_dir})
  set_tests_properties(pg${_v}_stop PROPERTIES FIXTURES_CLEANUP pg${_v} TIMEOUT 120)
endforeach()
unset(_dir)
unset(_v)

# Sets OUT_FIXTURES and OUT_ENV for the fixtures named in the list DBS.
function(_ambrel_db_properties DBS OUT_FIXTURES OUT_ENV)
  set(_fixtures)
  set(_env)
  foreach(_db IN LISTS DBS)
    if(NOT _db MATCHES "^pg(18|15)$")
      message(FATAL_ERROR "unknown database fixture '${_db}' (pg18 or pg15)")
    endif()
    string(REGEX REPLACE "^pg" "" _v ${_db})
    list(APPEND _fixtures ${_db})
    list(APPEND _env "AMBREL_PG${_v}_CONF=${AMBREL_PG${_v}_CONF}")
  endforeach()
  set(${OUT_FIXTURES} "${_fixtures}" PARENT_SCOPE)
  set(${OUT_ENV} "${_env}" PARENT_SCOPE)
endfunction()

function(ambrel_add_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;DB;PROPERTIES" ${ARGN})
  if(NOT T_NAME OR NOT T_SOURCES)
    message(FATAL_ERROR "ambrel_add_gtest needs NAME and SOURCES")
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  # A test that hangs fails after five minutes instead of holding the run.
  # Custom names of parameterised cases (the tables of cases) are kept as
  # they are, without the printed parameter bytes.
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       TEST_LIST ${T_NAME}_TESTS
                       PROPERTIES TIMEOUT 300 ${T_PROPERTIES})
  if(T_DB)
    # List-valued properties do not survive gtest_discover_tests' PROPERTIES;
    # a CTest script run after the discovered tests sets them instead.
    _ambrel_db_properties("${T_DB}" _fixtures _env)
    set(_script ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_db_properties.cmake)
    file(WRITE ${_script}
         "if(${T_NAME}_TESTS)\n"
         "  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES\n"
         "    FIXTURES_REQUIRED [==[${_fixtures}]==]\n"
         "    ENVIRONMENT [==[${_env}]==])\n"
         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_script})
  endif()
endfunction()

function(ambrel_use_db)
  cmake_parse_arguments(T "" "" "TESTS;DB" ${ARGN})
  _ambrel_db_properties("${T_DB}" _fixtures _env)
  set_tests_properties(${T_TESTS} PROPERTIES FIXTURES_REQUIRED "${_fixtures}"
                                             ENVIRONMENT "${_env}")
endfunction()
