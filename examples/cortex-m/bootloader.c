/* The bootloader: checks the application image in its flash slot with the
 * glimbrel checker and starts it only when the image is whole and its
 * payload either runs in place, right after the header, or fits the RAM
 * set aside for it, where it is copied first. The slot and that RAM's
 * start come from application.layout.h, which glimbrel_add_boot_image()
 * writes for application_image; RAM_END comes from CMakeLists.txt. */
#include <stdint.h>

#include "application.layout.h"
#include "boot_check.h"
#include "semihosting.h"

/* The status the run ends with when there is nothing to start: not 1, which
 * is what qemu itself exits with when it fails. */
#define BOOTLOADER_NO_IMAGE 2

#define BOOTLOADER_SCB_VTOR (*(volatile uint32_t*)0xE000ED08u)

/* The vector table must sit on a multiple of its size rounded up to a power
 * of two: 256 bytes, as this device has fewer than 64 vectors. */
#define BOOTLOADER_VECTOR_ALIGNMENT 256u

/* The payload's place in the slot, where an application that runs in place
 * is linked; its vector table starts there, so a slot moved to where that
 * place is not aligned stops the build rather than the device. */
#define BOOTLOADER_PAYLOAD_IN_SLOT (GLIMBREL_SLOT_ORIGIN + BOOT_CHECK_HEADER_SIZE)
#if BOOTLOADER_PAYLOAD_IN_SLOT % BOOTLOADER_VECTOR_ALIGNMENT != 0
#error "the slot's payload is not on a multiple of the vector table's alignment"
#endif

/* The checker knows nothing of this board: an image it accepts may still
 * name a load address that would overwrite the bootloader's own stack. An
 * image that runs in place names its own payload's place (the checker over
 * the slot's size has refused one larger than the slot). The payload must
 * also hold the two words the start reads. */
static int bootloader_runs_in_place(const boot_check_header* header)
{
    return header->loadAddress == BOOTLOADER_PAYLOAD_IN_SLOT && header->payloadSize >= 8u;
}

static int bootloader_payload_fits(const boot_check_header* header)
{
    return header->loadAddress >= GLIMBREL_LOAD_ADDRESS && header->loadAddress < RAM_END &&
           header->payloadSize <= RAM_END - header->loadAddress && header->payloadSize >= 8u &&
           header->loadAddress % BOOTLOADER_VECTOR_ALIGNMENT == 0;
}

/* The payload begins with the application's vector table: its first word
 * is the initial stack pointer, its second the reset handler. Nothing here
 * enables an interrupt, so none can arrive between the switch of tables and
 * the jump; a bootloader that uses interrupts disables them first. */
static void bootloader_start(uint32_t loadAddress) __attribute__((noreturn));
static void bootloader_start(uint32_t loadAddress)
{
    const volatile uint32_t* vectors = (const volatile uint32_t*)loadAddress;
    BOOTLOADER_SCB_VTOR = loadAddress;
    __asm__ volatile("dsb\n\tisb" ::: "memory");
    __asm__ volatile("msr msp, %0\n\tbx %1" : : "r"(vectors[0]), "r"(vectors[1]) : "memory");
    __builtin_unreachable();
}

static void bootloader_write_header(const boot_check_header* header)
{
    semihosting_write("loadAddress=");
    semihosting_write_hex(header->loadAddress);
    semihosting_write(" payloadSize=");
    semihosting_write_decimal(header->payloadSize);
}

int main(void)
{
    boot_check_header header;
    const uint32_t rules = boot_check_image((const void*)GLIMBREL_SLOT_ORIGIN, GLIMBREL_SLOT_LENGTH, &header);
    const uint8_t* payload = (const uint8_t*)BOOTLOADER_PAYLOAD_IN_SLOT;
    uint8_t* destination;
    uint32_t i;

    if (rules != 0) {
        semihosting_write("bootloader: image refused, rules=");
        semihosting_write_hex(rules);
        semihosting_write("\n");
        return BOOTLOADER_NO_IMAGE;
    }
    if (bootloader_runs_in_place(&header)) {
        semihosting_write("bootloader: image good, ");
        bootloader_write_header(&header);
        semihosting_write("\n");
        bootloader_start(header.loadAddress);
    }
    if (!bootloader_payload_fits(&header)) {
        semihosting_write("bootloader: image refused, ");
        bootloader_write_header(&header);
        semihosting_write(" does not fit ");
        semihosting_write_hex(GLIMBREL_LOAD_ADDRESS);
        semihosting_write("..");
        semihosting_write_hex(RAM_END);
        semihosting_write("\n");
        return BOOTLOADER_NO_IMAGE;
    }
    semihosting_write("bootloader: image good, ");
    bootloader_write_header(&header);
    semihosting_write("\n");

    destination = (uint8_t*)header.loadAddress;
    for (i = 0; i < header.payloadSize; ++i) {
        destination[i] = payload[i];
    }
    bootloader_start(header.loadAddress);
}
