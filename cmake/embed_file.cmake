# cmake -DINPUT=x.bin -DOUTPUT=x.cpp -DSYMBOL=name -DSOURCE=x.asm -P embed_file.cmake
# Writes a C++ source holding the bytes of INPUT as `name` and their count as
# `name_size`, both in namespace winport.
file(SIZE ${INPUT} size)
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp
"// Assembled from ${SOURCE}; rebuilt by the build.
#include <cstddef>

namespace winport {
extern const unsigned char ${SYMBOL}[];
extern const size_t ${SYMBOL}_size;
const unsigned char ${SYMBOL}[] = {
    ${bytes}
};
const size_t ${SYMBOL}_size = ${size};
}  // namespace winport
")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
