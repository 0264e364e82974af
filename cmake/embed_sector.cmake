# cmake -DINPUT=x.bin -DOUTPUT=x.cpp -DSYMBOL=name -DSOURCE=x.asm -P embed_sector.cmake
# Writes a C++ source holding the 512-byte sector of INPUT as `name`.
file(SIZE ${INPUT} size)
if(NOT size EQUAL 512)
    message(FATAL_ERROR "${INPUT}: ${size} bytes; a boot sector must assemble to 512")
endif()
file(READ ${INPUT} hex HEX)
set(bytes "")
foreach(row RANGE 0 1023 32)
    string(SUBSTRING ${hex} ${row} 32 line)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," line ${line})
    string(APPEND bytes "    ${line}\n")
endforeach()
file(WRITE ${OUTPUT}.tmp
"// Assembled from ${SOURCE}; rebuilt by the build.
#include <windows.h>

namespace {
const BYTE kSector[512] = {
${bytes}
};
}  // namespace

extern const BYTE* const ${SYMBOL};
const BYTE* const ${SYMBOL} = kSector;
")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
