/* A program with a section of each kind the ELF reader meets: code and
   constants in flash, initialised data copied from flash, zeroed and NOLOAD
   data that take no bytes, and a section placed past a gap. */
void start(void);

__attribute__((section(".text.start"), used)) void start(void)
{
    for (;;) {
    }
}

const unsigned char table[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98,
                                 0x76, 0x54, 0x32, 0x10, 0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78};
unsigned int counter[3] = {0x11223344u, 0x55667788u, 0x99aabbccu};
unsigned int zeroed[8];
__attribute__((section(".scratch"))) unsigned int kept[4] = {1, 2, 3, 4};
__attribute__((section(".far"), used)) const unsigned char far_bytes[5] = {0xfa, 0x12, 0x34, 0x56, 0x78};
