; Boot sector of a FAT12 or FAT16 volume and its operating-system loader.
;
; Started at 0000:7C00 with the boot drive in DL. It finds WINBOOT.SYS, else
; IO.SYS, in the root directory, loads the file's first four sectors to
; 0070:0000, checks the "MZ" and "BJ" marks and enters the file at 0070:0200
; with DL the drive and SS:BP on this sector. Every sector is read by CHS,
; with the geometry of this sector's own fields.
; Assembled with nasm into the whole 512-byte template: the writer fills in
; the fields it computes and keeps everything else.

        bits    16
        cpu     386
        org     0x7C00

BOOT_ADDRESS    equ     0x7C00
DIRECTORY       equ     0x7E00          ; one root directory sector at a time
LOAD_SEGMENT    equ     0x0070
LOAD_ADDRESS    equ     LOAD_SEGMENT * 16
LOAD_SECTORS    equ     4
ENTRY_POINT     equ     0x0200
DATA_START      equ     0x0500          ; first sector of the data area (dword)
READ_ATTEMPTS   equ     3

        jmp     short loader
        nop
oem_name                db      0x29, 0x6F, 0x2D, 0x48, 0x5D, 0x49, 0x48, 0x43
bytes_per_sector        dw      512
sectors_per_cluster     db      0
reserved_sectors        dw      1
fat_count               db      2
root_entries            dw      0
total_sectors_16        dw      0
media                   db      0xF8
sectors_per_fat         dw      0
sectors_per_track       dw      0
heads                   dw      0
hidden_sectors          dd      0
total_sectors_32        dd      0
drive_number            db      0x80
                        db      0
extended_signature      db      0x29
serial_number           dd      0
volume_label            db      "NO NAME    "
file_system_type        db      "FAT1    "

        times   0x40 - ($ - $$) db 0
loader:
        cli
        xor     ax, ax
        mov     ds, ax
        mov     es, ax
        mov     ss, ax
        mov     sp, BOOT_ADDRESS
        sti
        cld
        mov     [drive_number], dl      ; the drive the BIOS started from

        ; Root directory: after the hidden, reserved and FAT sectors.
        mov     al, [fat_count]
        cbw
        mul     word [sectors_per_fat]
        add     ax, [reserved_sectors]
        adc     dx, 0
        add     ax, [hidden_sectors]
        adc     dx, [hidden_sectors + 2]
        mov     bp, [root_entries]
        add     bp, 15
        shr     bp, 4                   ; root directory sectors, 32-byte entries
        mov     [DATA_START], ax
        mov     [DATA_START + 2], dx
        add     [DATA_START], bp
        adc     word [DATA_START + 2], 0

        mov     si, name_winboot
        call    find_file
        jnc     found
        mov     si, name_io
        call    find_file
        jc      invalid_disk

found:
        ; The first sectors of the file: its cluster's first sectors, and the
        ; writer's clusters hold at least four.
        mov     ax, [di + 26]
        sub     ax, 2
        movzx   bx, byte [sectors_per_cluster]
        mul     bx
        add     ax, [DATA_START]
        adc     dx, [DATA_START + 2]
        mov     bx, LOAD_ADDRESS
        mov     cx, LOAD_SECTORS
.load:
        call    read_sector
        add     bx, 512
        add     ax, 1
        adc     dx, 0
        loop    .load
        cmp     word [LOAD_ADDRESS], "MZ"
        jne     invalid_disk
        cmp     word [LOAD_ADDRESS + ENTRY_POINT], "BJ"
        jne     invalid_disk
        mov     dl, [drive_number]
        mov     bp, BOOT_ADDRESS
        jmp     LOAD_SEGMENT:ENTRY_POINT

; Looks for the 11-byte directory name at SI. DX:AX: the root directory's
; first sector; BP: its length in sectors. Found: CF clear, DI the entry.
find_file:
        pusha
        mov     cx, bp
.sector:
        mov     bx, DIRECTORY
        call    read_sector
        mov     di, bx
.entry:
        cmp     byte [di], 0            ; the end of the directory
        je      .missing
        pusha
        mov     cx, 11
        repe    cmpsb
        popa
        je      .found
        add     di, 32
        cmp     di, DIRECTORY + 512
        jb      .entry
        add     ax, 1
        adc     dx, 0
        loop    .sector
.missing:
        popa
        stc
        ret
.found:
        mov     bp, sp
        mov     [bp], di                ; DI as the outer POPA restores it
        popa
        clc
        ret

; Reads the sector DX:AX to ES:BX; every register is kept. A sector no CHS
; address can name, or a read that fails every attempt, ends the boot.
read_sector:
        pusha
        mov     di, ax
        mov     ax, dx
        xor     dx, dx
        div     word [sectors_per_track]
        test    ax, ax
        jnz     disk_error
        mov     ax, di
        div     word [sectors_per_track]
        inc     dx
        mov     cl, dl                  ; sector, bits 0-5
        xor     dx, dx
        div     word [heads]
        cmp     ax, 1023
        ja      disk_error
        mov     ch, al                  ; cylinder, bits 0-7
        shl     ah, 6
        or      cl, ah                  ; cylinder bits 8-9 in bits 6-7
        mov     dh, dl                  ; head
        mov     dl, [drive_number]
        mov     di, READ_ATTEMPTS
.attempt:
        mov     ax, 0x0201
        int     0x13
        jnc     .done
        xor     ah, ah
        int     0x13
        dec     di
        jnz     .attempt
        jmp     disk_error
.done:
        popa
        ret

disk_error:
        mov     si, message_disk_error
        jmp     fail
invalid_disk:
        mov     si, message_invalid_disk
fail:
        call    print
        mov     si, message_replace
        call    print
        xor     ah, ah                  ; wait for a key, then boot again
        int     0x16
        int     0x19

print:
        lodsb
        test    al, al
        jz      .done
        mov     ah, 0x0E
        mov     bx, 0x0007
        int     0x10
        jmp     print
.done:
        ret

name_winboot            db      "WINBOOT SYS"
name_io                 db      "IO      SYS"
name_msdos              db      "MSDOS   SYS"
message_invalid_disk    db      13, 10, "Invalid system disk", 0
message_disk_error      db      13, 10, "Disk I/O error", 0
message_replace         db      13, 10, "Replace the disk, and then press any key", 13, 10, 0

        times   510 - ($ - $$) db 0
        dw      0xAA55
