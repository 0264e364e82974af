/* The records a program hands to the system as a 32-bit build lays them out,
   in fixed-width fields: a pointer or ULONG_PTR is a uint32_t here. These
   are the wire figures. records_test.cpp holds the real records to them in
   every build; layout32.c does in a 32-bit compile. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define RECORD32_PIN(what, value) static_assert((what) == (value), #what " is " #value)
#else
#define RECORD32_PIN(what, value) _Static_assert((what) == (value), #what " is " #value)
#endif

/* Each record's fields in order: F(name) a field of fixed size, P(name) one as
   wide as a pointer. */
/* clang-format off */
#define SCSI_PASS_THROUGH_FIELDS(F, P)                                                  \
    F(Length) F(ScsiStatus) F(PathId) F(TargetId) F(Lun) F(CdbLength) F(SenseInfoLength) \
    F(DataIn) F(DataTransferLength) F(TimeOutValue) P(DataBufferOffset) F(SenseInfoOffset) F(Cdb)
#define SCSI_PASS_THROUGH_DIRECT_FIELDS(F, P)                                           \
    F(Length) F(ScsiStatus) F(PathId) F(TargetId) F(Lun) F(CdbLength) F(SenseInfoLength) \
    F(DataIn) F(DataTransferLength) F(TimeOutValue) P(DataBuffer) F(SenseInfoOffset) F(Cdb)
#define SRB_HEADER_FIELDS(F, P) F(SRB_Cmd) F(SRB_Status) F(SRB_HaId) F(SRB_Flags) F(SRB_Hdr_Rsvd)
#define SRB_EXEC_SCSI_CMD_FIELDS(F, P)                                                  \
    SRB_HEADER_FIELDS(F, P)                                                             \
    F(SRB_Target) F(SRB_Lun) F(SRB_Rsvd1) F(SRB_BufLen) P(SRB_BufPointer) F(SRB_SenseLen) \
    F(SRB_CDBLen) F(SRB_HaStat) F(SRB_TargStat) P(SRB_PostProc) F(SRB_Rsvd2) F(CDBByte)   \
    F(SenseArea)
#define SRB_ABORT_FIELDS(F, P) SRB_HEADER_FIELDS(F, P) P(SRB_ToAbort)
/* clang-format on */

struct ScsiPassThrough32 {
    uint16_t Length;
    uint8_t ScsiStatus;
    uint8_t PathId;
    uint8_t TargetId;
    uint8_t Lun;
    uint8_t CdbLength;
    uint8_t SenseInfoLength;
    uint8_t DataIn;
    uint32_t DataTransferLength;
    uint32_t TimeOutValue;
    uint32_t DataBufferOffset;
    uint32_t SenseInfoOffset;
    uint8_t Cdb[16];
};

struct ScsiPassThroughDirect32 {
    uint16_t Length;
    uint8_t ScsiStatus;
    uint8_t PathId;
    uint8_t TargetId;
    uint8_t Lun;
    uint8_t CdbLength;
    uint8_t SenseInfoLength;
    uint8_t DataIn;
    uint32_t DataTransferLength;
    uint32_t TimeOutValue;
    uint32_t DataBuffer;
    uint32_t SenseInfoOffset;
    uint8_t Cdb[16];
};

/* The buffered record with its data area behind it. */
struct ScsiPassThroughWithData32 {
    struct ScsiPassThrough32 spt;
    uint32_t filler;
    uint8_t data[65540];
};

#pragma pack(push, 1)
struct SrbHeader32 {
    uint8_t SRB_Cmd;
    uint8_t SRB_Status;
    uint8_t SRB_HaId;
    uint8_t SRB_Flags;
    uint32_t SRB_Hdr_Rsvd;
};

struct SrbExecScsiCmd32 {
    uint8_t SRB_Cmd;
    uint8_t SRB_Status;
    uint8_t SRB_HaId;
    uint8_t SRB_Flags;
    uint32_t SRB_Hdr_Rsvd;
    uint8_t SRB_Target;
    uint8_t SRB_Lun;
    uint16_t SRB_Rsvd1;
    uint32_t SRB_BufLen;
    uint32_t SRB_BufPointer;
    uint8_t SRB_SenseLen;
    uint8_t SRB_CDBLen;
    uint8_t SRB_HaStat;
    uint8_t SRB_TargStat;
    uint32_t SRB_PostProc;
    uint8_t SRB_Rsvd2[20];
    uint8_t CDBByte[16];
    uint8_t SenseArea[16];
};

struct SrbAbort32 {
    uint8_t SRB_Cmd;
    uint8_t SRB_Status;
    uint8_t SRB_HaId;
    uint8_t SRB_Flags;
    uint32_t SRB_Hdr_Rsvd;
    uint32_t SRB_ToAbort;
};
#pragma pack(pop)

RECORD32_PIN(sizeof(struct ScsiPassThrough32), 44);
RECORD32_PIN(offsetof(struct ScsiPassThrough32, ScsiStatus), 2);
RECORD32_PIN(offsetof(struct ScsiPassThrough32, CdbLength), 6);
RECORD32_PIN(offsetof(struct ScsiPassThrough32, DataIn), 8);
RECORD32_PIN(offsetof(struct ScsiPassThrough32, DataTransferLength), 12);
RECORD32_PIN(offsetof(struct ScsiPassThrough32, TimeOutValue), 16);
RECORD32_PIN(offsetof(struct ScsiPassThrough32, DataBufferOffset), 20);
RECORD32_PIN(offsetof(struct ScsiPassThrough32, SenseInfoOffset), 24);
RECORD32_PIN(offsetof(struct ScsiPassThrough32, Cdb), 28);
RECORD32_PIN(sizeof(struct ScsiPassThroughDirect32), 44);
RECORD32_PIN(offsetof(struct ScsiPassThroughDirect32, DataBuffer), 20);
RECORD32_PIN(offsetof(struct ScsiPassThroughWithData32, data), 48);

RECORD32_PIN(sizeof(struct SrbHeader32), 8);
RECORD32_PIN(offsetof(struct SrbExecScsiCmd32, SRB_Status), 0x01);
RECORD32_PIN(offsetof(struct SrbExecScsiCmd32, SRB_HaId), 0x02);
RECORD32_PIN(offsetof(struct SrbExecScsiCmd32, SRB_Flags), 0x03);
RECORD32_PIN(offsetof(struct SrbExecScsiCmd32, SRB_Target), 0x08);
RECORD32_PIN(offsetof(struct SrbExecScsiCmd32, SRB_Lun), 0x09);
RECORD32_PIN(offsetof(struct SrbExecScsiCmd32, SRB_BufLen), 0x0C);
RECORD32_PIN(offsetof(struct SrbExecScsiCmd32, SRB_BufPointer), 0x10);
RECORD32_PIN(offsetof(struct SrbExecScsiCmd32, SRB_SenseLen), 0x14);
RECORD32_PIN(offsetof(struct SrbExecScsiCmd32, SRB_CDBLen), 0x15);
RECORD32_PIN(offsetof(struct SrbExecScsiCmd32, SRB_HaStat), 0x16);
RECORD32_PIN(offsetof(struct SrbExecScsiCmd32, SRB_TargStat), 0x17);
RECORD32_PIN(offsetof(struct SrbExecScsiCmd32, SRB_PostProc), 0x18);
RECORD32_PIN(offsetof(struct SrbExecScsiCmd32, CDBByte), 0x30);
RECORD32_PIN(offsetof(struct SrbExecScsiCmd32, SenseArea), 0x40);
RECORD32_PIN(sizeof(struct SrbExecScsiCmd32), 0x50);
RECORD32_PIN(offsetof(struct SrbAbort32, SRB_ToAbort), 0x08);
RECORD32_PIN(sizeof(struct SrbAbort32), 12);
