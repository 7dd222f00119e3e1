# Helpers shared by every layer's CMakeLists.

# torvex_add_layer(<target> [DEPENDS <targets...>])
# A static library of every .cpp in the calling folder (not recursing). The include root is
# the top of the tree, so code includes "foundation/ZvString.h".
function(torvex_add_layer target)
    cmake_parse_arguments(ARG "" "" "DEPENDS;PRIVATE_DEPENDS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    add_library(${target} STATIC ${sources} ${headers})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
endfunction()

# torvex_add_tests(<layer> <libraries...>)
# One test program per *Test.cpp in the calling folder, labelled with the layer. The folder's
# *Fixture.cpp helpers are compiled once, as an object library every program of the folder
# links. Every test process runs in a fresh temporary home (see tests/support/TestMain.cpp);
# audio fixtures made by a shell tool are shared within one CTest run (tests/support/FixtureCache.h).
function(torvex_add_tests layer)
    file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
    file(GLOB helper_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Fixture.cpp)
    get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    set(libraries ${ARGN} torvex_test_main GTest::gtest GTest::gmock)
    if(helper_sources)
        set(helpers torvex_test_fixtures_${folder})
        add_library(${helpers} OBJECT ${helper_sources})
        target_link_libraries(${helpers} PUBLIC ${libraries})
        list(PREPEND libraries ${helpers})
    endif()
    # torvex_tests_<folder> builds the folder's test programs, for builds that run only some.
    if(NOT TARGET torvex_tests_${folder})
        add_custom_target(torvex_tests_${folder})
    endif()
    foreach(src ${test_sources})
        get_filename_component(name ${src} NAME_WE)
        set(target ${layer}_${name})
        add_executable(${target} ${src})
        target_link_libraries(${target} PRIVATE ${libraries})
        add_dependencies(torvex_tests_${folder} ${target})
        gtest_discover_tests(${target}
            PROPERTIES LABELS ${layer} TIMEOUT 300
                ENVIRONMENT TORVEX_TEST_FIXTURE_CACHE=${TORVEX_TEST_FIXTURE_CACHE}
                FIXTURES_REQUIRED torvex_fixture_cache
            DISCOVERY_TIMEOUT 60)
    endforeach()
endfunction()

# torvex_add_benchmark(<name> <sources...> LIBS <libraries...>)
function(torvex_add_benchmark name)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark_main)
endfunction()
