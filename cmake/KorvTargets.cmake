# Folder conventions shared by every CMakeLists.txt of the tree.
#
# korv_folder_library(<target> [SHARED] [SUBDIRS <dirs...>] [LIBS <libs...>])
#   One library from every *.cpp / *.h directly in the current folder and in
#   the listed sub-folders (ui/ and app/ are libraries and programs of their
#   own and are never listed). Public include dir is the repository root, so
#   headers are included by their path, e.g. "engine/common/typedefcv2.h".
#
# korv_folder_tests(LIBS <libs...>)
#   Every *_test.cpp of the current folder becomes its own test executable,
#   named after its path below tests/ (tests/engine/store/inifile_test.cpp is
#   engine_store_inifile_test) and labelled with the top folder (engine);
#   other *.cpp files of the folder are shared support code compiled into each.

function(korv_folder_library target)
    cmake_parse_arguments(ARG "SHARED" "" "SUBDIRS;LIBS" ${ARGN})
    set(sources)
    foreach(dir . ${ARG_SUBDIRS})
        file(GLOB found CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h
             ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.ui ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.qrc)
        list(APPEND sources ${found})
    endforeach()
    set(cpp ${sources})
    list(FILTER cpp INCLUDE REGEX "\\.cpp$")
    if(NOT cpp)
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(${target} INTERFACE ${ARG_LIBS})
        return()
    endif()
    if(ARG_SHARED)
        add_library(${target} SHARED ${sources})
    else()
        add_library(${target} STATIC ${sources})
    endif()
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_LIBS})
endfunction()

function(korv_folder_tests)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
         ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    list(FILTER support EXCLUDE REGEX "_test\\.cpp$")
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    string(REPLACE "/" "_" prefix ${rel})
    string(REGEX REPLACE "/.*" "" label ${rel})
    foreach(test_src ${tests})
        get_filename_component(name ${test_src} NAME_WE)
        set(target ${prefix}_${name})
        add_executable(${target} ${test_src} ${support})
        target_link_libraries(${target} PRIVATE korv_test_main ${ARG_LIBS})
        set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                                                   ${CMAKE_BINARY_DIR}/tests)
        add_test(NAME ${target} COMMAND ${target})
        set_tests_properties(${target} PROPERTIES TIMEOUT 600 LABELS ${label}
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KORV_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
    endforeach()
endfunction()
