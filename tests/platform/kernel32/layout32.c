/* The records a 32-bit program hands to the system, compiled as a 32-bit
   program would compile them: the offsets are the wire format. */
#include <stddef.h>

#include <ntddscsi.h>
#include <wnaspi32.h>

#define PIN(what, value) _Static_assert((what) == (value), #what " is " #value)

PIN(sizeof(SCSI_PASS_THROUGH), 44);
PIN(offsetof(SCSI_PASS_THROUGH, ScsiStatus), 2);
PIN(offsetof(SCSI_PASS_THROUGH, CdbLength), 6);
PIN(offsetof(SCSI_PASS_THROUGH, DataIn), 8);
PIN(offsetof(SCSI_PASS_THROUGH, DataTransferLength), 12);
PIN(offsetof(SCSI_PASS_THROUGH, TimeOutValue), 16);
PIN(offsetof(SCSI_PASS_THROUGH, DataBufferOffset), 20);
PIN(offsetof(SCSI_PASS_THROUGH, SenseInfoOffset), 24);
PIN(offsetof(SCSI_PASS_THROUGH, Cdb), 28);
PIN(sizeof(SCSI_PASS_THROUGH_DIRECT), 44);
PIN(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer), 20);

/* The record with its data area behind it: the data starts at 48. */
struct WithData {
    SCSI_PASS_THROUGH spt;
    ULONG filler;
    UCHAR data[65540];
};
PIN(offsetof(struct WithData, data), 48);

PIN(offsetof(SRB_ExecSCSICmd, SRB_Status), 0x01);
PIN(offsetof(SRB_ExecSCSICmd, SRB_HaId), 0x02);
PIN(offsetof(SRB_ExecSCSICmd, SRB_Flags), 0x03);
PIN(offsetof(SRB_ExecSCSICmd, SRB_Target), 0x08);
PIN(offsetof(SRB_ExecSCSICmd, SRB_Lun), 0x09);
PIN(offsetof(SRB_ExecSCSICmd, SRB_BufLen), 0x0C);
PIN(offsetof(SRB_ExecSCSICmd, SRB_BufPointer), 0x10);
PIN(offsetof(SRB_ExecSCSICmd, SRB_SenseLen), 0x14);
PIN(offsetof(SRB_ExecSCSICmd, SRB_CDBLen), 0x15);
PIN(offsetof(SRB_ExecSCSICmd, SRB_HaStat), 0x16);
PIN(offsetof(SRB_ExecSCSICmd, SRB_TargStat), 0x17);
PIN(offsetof(SRB_ExecSCSICmd, SRB_PostProc), 0x18);
PIN(offsetof(SRB_ExecSCSICmd, CDBByte), 0x30);
PIN(offsetof(SRB_ExecSCSICmd, SenseArea), 0x40);

PIN(IOCTL_SCSI_PASS_THROUGH, 0x0004D004);
PIN(IOCTL_SCSI_PASS_THROUGH_DIRECT, 0x0004D014);
