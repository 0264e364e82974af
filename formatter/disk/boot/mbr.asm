; Master boot program of a freshly formatted medium.
;
; The BIOS loads this sector to 0000:7C00 with the boot drive in DL. It moves
; itself to 0000:0600 so the partition's boot sector can take its place, finds
; the one active partition, reads that partition's first sector by the CHS
; address in its entry and starts it with DS:SI on the entry and DL the drive.
; Assembled with nasm into the whole 512-byte template: the writer fills in
; partition entry 1 and keeps everything else.

        bits    16
        cpu     386
        org     0x0600

RELOCATED       equ     0x0600
BOOT_ADDRESS    equ     0x7C00
PARTITIONS      equ     RELOCATED + 446
ENTRY_SIZE      equ     16
READ_ATTEMPTS   equ     5

start:
        cli
        xor     ax, ax
        mov     ss, ax
        mov     sp, BOOT_ADDRESS
        mov     ds, ax
        mov     es, ax
        sti
        cld
        mov     si, BOOT_ADDRESS
        mov     di, RELOCATED
        mov     cx, 256
        rep     movsw
        jmp     0:relocated

relocated:
        ; Exactly one entry may be marked 80h and every other must be 00h.
        mov     si, PARTITIONS
        xor     bp, bp                  ; the active entry, 0 while none is seen
        mov     cx, 4
.scan:
        mov     al, [si]
        test    al, al
        jz      .next
        cmp     al, 0x80
        jne     invalid_table
        test    bp, bp
        jnz     invalid_table
        mov     bp, si
.next:
        add     si, ENTRY_SIZE
        loop    .scan
        test    bp, bp
        jnz     load
        int     0x18                    ; nothing to boot: the BIOS's own boot failure
        jmp     stop

load:
        mov     di, READ_ATTEMPTS
.attempt:
        mov     bx, BOOT_ADDRESS
        mov     dh, [bp + 1]            ; starting head
        mov     cx, [bp + 2]            ; starting sector and cylinder, as INT 13h takes them
        mov     ax, 0x0201
        int     0x13
        jnc     .loaded
        xor     ah, ah                  ; reset the disk before the next attempt
        int     0x13
        dec     di
        jnz     .attempt
        mov     si, message_load_error
        jmp     fail
.loaded:
        mov     si, message_missing
        cmp     word [BOOT_ADDRESS + 510], 0xAA55
        jne     fail
        mov     si, bp
        jmp     0:BOOT_ADDRESS

invalid_table:
        mov     si, message_invalid_table
fail:
        lodsb
        test    al, al
        jz      stop
        mov     ah, 0x0E
        mov     bx, 0x0007
        int     0x10
        jmp     fail
stop:
        ; Interrupts stay on so the BIOS keeps serving the keyboard and its
        ; consoles while nothing else happens.
        sti
        hlt
        jmp     stop

message_invalid_table   db      "Invalid partition table", 0
message_load_error      db      "Error loading operating system", 0
message_missing         db      "Missing operating system", 0

        times   446 - ($ - $$) db 0
; Partition entry 1: active, starting at head 1, sector 1, cylinder 0. Its
; type, end and extent are the writer's. Entries 2 to 4 stay empty.
        db      0x80, 1, 1, 0
        times   12 db 0
        times   3 * ENTRY_SIZE db 0
        dw      0xAA55
