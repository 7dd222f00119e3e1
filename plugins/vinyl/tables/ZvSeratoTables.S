/* The generated Serato tables, each between a start and an end symbol. */
    .section .rodata
    .balign 8
#define STR(x) #x
#define XSTR(x) STR(x)
#define TABLE(name) \
    .globl zvTable##name##Start; .hidden zvTable##name##Start; zvTable##name##Start: \
    .incbin XSTR(name.bin); \
    .globl zvTable##name##End; .hidden zvTable##name##End; zvTable##name##End: \
    .balign 8
TABLE(SeratoVinylForward)
TABLE(SeratoVinylReverse)
TABLE(SeratoCdFamily1)
TABLE(SeratoCdFamily2Forward)
TABLE(SeratoCdFamily2Reverse)
    .section .note.GNU-stack,"",@progbits
