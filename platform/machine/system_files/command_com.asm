; COMMAND.COM of the simulated machines: a DOS program that names itself and
; ends; nothing of the startup disk's boot runs it.
;
; nasm -f bin

        bits    16
        org     0x0100

        mov     dx, banner
        mov     ah, 0x09
        int     0x21
        mov     ax, 0x4C00
        int     0x21

banner  db      "Startup disk command interpreter", 13, 10, "$"
