# kit_add_boot_code(target file.asm SYMBOL name)
# Assembles file.asm with nasm into a flat 512-byte sector at build time and
# adds to target a source defining `const BYTE* const name` on those bytes.
#
# kit_nasm_binary(output file.asm [DEFINES NAME=VALUE...])
# Assembles file.asm into the flat binary output (for test payloads).
#
# kit_add_embedded_program(target file.asm SYMBOL name)
# Assembles file.asm into a flat binary of any size and adds to target a
# source defining `winport::name` (its bytes) and `winport::name_size`.

find_program(KIT_NASM nasm REQUIRED)

function(kit_nasm_binary output asm_file)
    cmake_parse_arguments(ARG "" "" "DEFINES" ${ARGN})
    get_filename_component(asm_path ${asm_file} ABSOLUTE)
    set(defines)
    foreach(d ${ARG_DEFINES})
        list(APPEND defines -D${d})
    endforeach()
    add_custom_command(OUTPUT ${output}
        COMMAND ${KIT_NASM} -f bin -w+all -Werror ${defines} -MD ${output}.d -o ${output} ${asm_path}
        DEPENDS ${asm_path}
        DEPFILE ${output}.d
        COMMENT "Assembling ${asm_file}"
        VERBATIM)
endfunction()

# Assembles asm_file and compiles it into target as a byte array named SYMBOL,
# written by the given cmake/ script into a folder of target's.
function(kit_embed_nasm target asm_file symbol folder script)
    get_filename_component(name ${asm_file} NAME_WE)
    set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_${folder})
    set(bin ${out_dir}/${name}.bin)
    set(cpp ${out_dir}/${name}_bin.cpp)
    file(MAKE_DIRECTORY ${out_dir})
    kit_nasm_binary(${bin} ${asm_file})
    add_custom_command(OUTPUT ${cpp}
        COMMAND ${CMAKE_COMMAND} -DINPUT=${bin} -DOUTPUT=${cpp} -DSYMBOL=${symbol}
            -DSOURCE=${asm_file} -P ${PROJECT_SOURCE_DIR}/cmake/${script}
        DEPENDS ${bin} ${PROJECT_SOURCE_DIR}/cmake/${script}
        VERBATIM)
    target_sources(${target} PRIVATE ${cpp})
endfunction()

function(kit_add_boot_code target asm_file)
    cmake_parse_arguments(ARG "" "SYMBOL" "" ${ARGN})
    kit_embed_nasm(${target} ${asm_file} ${ARG_SYMBOL} boot embed_sector.cmake)
endfunction()

function(kit_add_embedded_program target asm_file)
    cmake_parse_arguments(ARG "" "SYMBOL" "" ${ARGN})
    kit_embed_nasm(${target} ${asm_file} ${ARG_SYMBOL} programs embed_file.cmake)
endfunction()
