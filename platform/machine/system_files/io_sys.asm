; IO.SYS of the simulated machines' startup disks: the system file the boot
; sector's loader starts. It prints who it is, then finds AUTOEXEC.BAT in the
; root directory of the volume it was booted from, prints its first line and
; ends the emulator through the debug-exit port (code 31h; 7Fh when the file
; cannot be read). On a PC without that port it halts.
;
; Entered at 0070:0200 with DL the boot drive and SS:BP on the boot sector;
; only the first four sectors (2048 bytes) are loaded, so all of it lives
; there. Sectors are read with the BIOS's LBA extensions.
;
; nasm -f bin

        bits    16
        cpu     386
        org     0x0700                  ; linear addresses, DS = ES = 0

BOOT            equ     0x7C00
BPB_SECTORS_PER_CLUSTER equ BOOT + 13
BPB_RESERVED    equ     BOOT + 14
BPB_FATS        equ     BOOT + 16
BPB_ROOT_ENTRIES equ    BOOT + 17
BPB_SECTORS_PER_FAT equ BOOT + 22
BPB_HIDDEN      equ     BOOT + 28
BUFFER          equ     0x8000          ; one sector
DEBUG_EXIT      equ     0xF4
EXIT_DONE       equ     0x31
EXIT_BROKEN     equ     0x7F

        db      "MZ"
        times   512 - ($ - $$) db 0
        db      "BJ"                    ; INC DX, DEC DX when run
        xor     ax, ax
        mov     ds, ax
        mov     es, ax
        cld
        mov     [drive], dl
        mov     si, banner
        call    print

        ; Root directory: hidden + reserved + FATs x sectors per FAT.
        movzx   eax, byte [BPB_FATS]
        movzx   ecx, word [BPB_SECTORS_PER_FAT]
        imul    eax, ecx
        movzx   ecx, word [BPB_RESERVED]
        add     eax, ecx
        add     eax, [BPB_HIDDEN]
        mov     [root_lba], eax
        movzx   ecx, word [BPB_ROOT_ENTRIES]
        add     ecx, 15
        shr     ecx, 4                  ; root directory sectors
        mov     [root_sectors], cx
        add     eax, ecx
        mov     [data_lba], eax

        mov     eax, [root_lba]
.sector:
        call    read_sector
        jc      broken
        mov     di, BUFFER
.entry:
        cmp     byte [di], 0
        je      missing
        mov     si, name_autoexec
        mov     cx, 11
        push    di
        repe    cmpsb
        pop     di
        je      found
        add     di, 32
        cmp     di, BUFFER + 512
        jb      .entry
        inc     eax
        dec     word [root_sectors]
        jnz     .sector
        jmp     missing

found:
        mov     ecx, [di + 28]          ; file size
        test    ecx, ecx
        jz      missing
        cmp     ecx, 512
        jbe     .sized
        mov     ecx, 512
.sized:
        mov     [length], cx
        movzx   eax, word [di + 26]     ; first cluster
        sub     eax, 2
        movzx   ecx, byte [BPB_SECTORS_PER_CLUSTER]
        imul    eax, ecx
        add     eax, [data_lba]
        call    read_sector
        jc      broken
        mov     si, label_line
        call    print
        mov     si, BUFFER
        mov     cx, [length]
.char:
        lodsb
        cmp     al, 13
        je      .line_done
        cmp     al, 10
        je      .line_done
        call    print_char
        loop    .char
.line_done:
        mov     si, line_end
        call    print
        mov     al, EXIT_DONE
        jmp     leave

missing:
        mov     si, message_missing
        call    print
broken:
        mov     si, message_broken
        call    print
        mov     al, EXIT_BROKEN
leave:
        ; The BIOS serial console sends the last character on a later timer
        ; tick: let two pass before ending.
        mov     bl, al
        sti
        mov     cx, [0x046C]
        add     cx, 2
.wait:
        hlt
        cmp     [0x046C], cx
        jne     .wait
        mov     al, bl
        out     DEBUG_EXIT, al
        cli
.halt:
        hlt
        jmp     .halt

; Reads sector EAX (absolute) to BUFFER; CF set on failure. Keeps EAX.
read_sector:
        pushad
        mov     [packet_lba], eax
        mov     si, packet
        mov     dl, [drive]
        mov     ah, 0x42
        int     0x13
        popad
        ret

print:
        lodsb
        test    al, al
        jz      .done
        call    print_char
        jmp     print
.done:
        ret

print_char:
        pusha
        mov     ah, 0x0E
        mov     bx, 0x0007
        int     0x10
        popa
        ret

        align   4
packet          db      16, 0
                dw      1               ; sectors
                dw      BUFFER, 0       ; offset, segment
packet_lba      dd      0, 0
root_lba        dd      0
data_lba        dd      0
root_sectors    dw      0
length          dw      0
drive           db      0

banner          db      "Startup disk IO.SYS started", 13, 10, 0
label_line      db      "AUTOEXEC.BAT: ", 0
line_end        db      13, 10, 0
name_autoexec   db      "AUTOEXECBAT"
message_missing db      "AUTOEXEC.BAT not found", 13, 10, 0
message_broken  db      "Startup disk IO.SYS cannot go on", 13, 10, 0

        times   2048 - ($ - $$) db 0
