// The INQUIRY that finds and names the controller's units, and its answer:
// 36 bytes of standard data, then the controller's own bytes, the family
// signature and two that name the unit's kind. The signature is the first two
// bytes of the family tag that the controller's vendor page carries.
#pragma once

#define INQUIRY_LENGTH 56  // asked for and read in full
// The command block, as the initializer of a CDB_LENGTH array (the rest is 0).
#define INQUIRY_CDB {0x12, 0, 0, 0, INQUIRY_LENGTH}
#define INQUIRY_PROBE_TIMEOUT 2  // seconds, for each address or drive probed

#define INQUIRY_VENDOR 8  // vendor identification
#define INQUIRY_VENDOR_LENGTH 8
#define INQUIRY_PRODUCT 16  // product identification
#define INQUIRY_PRODUCT_LENGTH 16
#define INQUIRY_STANDARD_LENGTH 36

#define INQUIRY_SIGNATURE INQUIRY_STANDARD_LENGTH
#define SIGNATURE_LENGTH 2
#define INQUIRY_UNIT_KIND (INQUIRY_SIGNATURE + SIGNATURE_LENGTH)
#define UNIT_KIND_LENGTH 2

#define FAMILY_TAG "Z7DSK"
#define FAMILY_TAG_LENGTH 5
