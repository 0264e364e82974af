# kit_add_resources(target file.rc [INCLUDE_DIRS dir...])
# Compiles file.rc with tools/rc at build time and adds the generated source
# to target, whose resources it becomes (an executable or shared library;
# objects of a static library that nothing references would be dropped).
# The .rc's headers and icons are tracked through rc's depfile.
function(kit_add_resources target rc_file)
    cmake_parse_arguments(ARG "" "" "INCLUDE_DIRS" ${ARGN})
    get_filename_component(rc_path ${rc_file} ABSOLUTE)
    get_filename_component(rc_name ${rc_file} NAME_WE)
    set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
    set(out ${out_dir}/${rc_name}_rc.cpp)
    set(include_args -I ${PROJECT_SOURCE_DIR}/platform/include)
    foreach(dir ${ARG_INCLUDE_DIRS})
        get_filename_component(dir ${dir} ABSOLUTE)
        list(APPEND include_args -I ${dir})
    endforeach()
    file(MAKE_DIRECTORY ${out_dir})
    add_custom_command(
        OUTPUT ${out}
        COMMAND rc ${include_args} -o ${out} --depfile ${out}.d ${rc_path}
        DEPENDS rc ${rc_path}
        DEPFILE ${out}.d
        COMMENT "Compiling resources ${rc_file}"
        VERBATIM)
    target_sources(${target} PRIVATE ${out})
    target_link_libraries(${target} PRIVATE winport)
endfunction()
