; A stand-in for the system file the loader starts: "MZ" at 0, "BJ" at 512
; (INC DX, DEC DX when run) and code after it. It prints its name, checks the
; drive number and that the loader brought all four sectors, and ends the
; emulator through the debug-exit port with EXIT_CODE, or with 7Fh when a
; check fails.
;
; nasm -f bin -DEXIT_CODE=n -DNAME='"..."'

        bits    16
        org     0

DEBUG_EXIT      equ     0xF4
LOAD_ADDRESS    equ     0x0700

        db      "MZ"
        times   512 - ($ - $$) db 0
        db      "BJ"
        ; CS is 0070h; the rest of memory by linear address.
        xor     ax, ax
        mov     ds, ax
        cmp     dl, 0x80
        jne     broken
        cmp     dword [LOAD_ADDRESS + 2044], 0x4B434F4C
        jne     broken
        mov     si, LOAD_ADDRESS + name
.print:
        lodsb
        test    al, al
        jz      .printed
        mov     ah, 0x0E
        mov     bx, 0x0007
        int     0x10
        jmp     .print
.printed:
        ; The BIOS serial console sends the last character on a later timer
        ; tick: let two pass.
        sti
        mov     cx, [0x046C]
        add     cx, 2
.wait:
        hlt
        cmp     [0x046C], cx
        jne     .wait
        mov     al, EXIT_CODE
        jmp     leave
broken:
        mov     al, 0x7F
leave:
        out     DEBUG_EXIT, al
        cli
        hlt

name    db      NAME, " started", 13, 10, 0

        times   2044 - ($ - $$) db 0
        db      "LOCK"                  ; the last bytes of the fourth sector
        times   3000 - ($ - $$) db 0x5A
