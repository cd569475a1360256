/* The checker: the header words and zero fill are taken in byte by byte as
 * they arrive, the payload goes through the CRC in runs, and every rule is
 * judged once at the end, so the pieces may be of any size. */
#include "boot_check.h"

#if defined(BOOT_CHECK_CRC_NIBBLE) && defined(BOOT_CHECK_CRC_BITWISE)
#error "choose at most one of BOOT_CHECK_CRC_NIBBLE and BOOT_CHECK_CRC_BITWISE"
#endif

/* The host tools compile this file as C++ too, where C casts draw
 * warnings. */
#ifdef __cplusplus
#define BOOT_CHECK_CAST(type, value) static_cast<type>(value)
#else
#define BOOT_CHECK_CAST(type, value) ((type)(value))
#endif

/* Index of each word in boot_check_context.words, in file order. */
enum {
    BOOT_CHECK_WORD_MAGIC,
    BOOT_CHECK_WORD_LOAD_ADDRESS,
    BOOT_CHECK_WORD_FIXED_ONE_A,
    BOOT_CHECK_WORD_PAYLOAD_SIZE,
    BOOT_CHECK_WORD_FIXED_ONE_B,
    BOOT_CHECK_WORD_PAYLOAD_OFFSET,
    BOOT_CHECK_WORD_RESERVED_A,
    BOOT_CHECK_WORD_RESERVED_B,
    BOOT_CHECK_WORD_PAYLOAD_CRC,
    BOOT_CHECK_WORD_COUNT
};

#if defined(BOOT_CHECK_EXTERNAL_CRC)

#include "boot_check_crc.h"

#elif defined(BOOT_CHECK_CRC_BITWISE)

#define BOOT_CHECK_CRC_POLYNOMIAL 0x04C11DB7u

static uint32_t boot_check_crc32_step(uint32_t crc, uint8_t byte)
{
    const uint32_t wide = byte;
    int bit;
    crc ^= wide << 24;
    for (bit = 0; bit < 8; ++bit) {
        crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ BOOT_CHECK_CRC_POLYNOMIAL : crc << 1;
    }
    return crc;
}

#elif defined(BOOT_CHECK_CRC_NIBBLE)

/* Entry i: the register after the four division steps that shift out the
 * nibble i placed in the top four bits. */
static const uint32_t s_bootCheckCrcNibbleTable[16] = {
    0x00000000u, 0x04C11DB7u, 0x09823B6Eu, 0x0D4326D9u, 0x130476DCu, 0x17C56B6Bu, 0x1A864DB2u, 0x1E475005u,
    0x2608EDB8u, 0x22C9F00Fu, 0x2F8AD6D6u, 0x2B4BCB61u, 0x350C9B64u, 0x31CD86D3u, 0x3C8EA00Au, 0x384FBDBDu,
};

static uint32_t boot_check_crc32_step(uint32_t crc, uint8_t byte)
{
    const uint32_t wide = byte;
    crc = (crc << 4) ^ s_bootCheckCrcNibbleTable[(crc >> 28) ^ (wide >> 4)];
    return (crc << 4) ^ s_bootCheckCrcNibbleTable[(crc >> 28) ^ (wide & 0x0Fu)];
}

#else

/* Entry i: the register after the eight division steps that shift out the
 * byte i placed in the top eight bits. */
static const uint32_t s_bootCheckCrcTable[256] = {
    0x00000000u, 0x04C11DB7u, 0x09823B6Eu, 0x0D4326D9u, 0x130476DCu, 0x17C56B6Bu, 0x1A864DB2u, 0x1E475005u, 0x2608EDB8u,
    0x22C9F00Fu, 0x2F8AD6D6u, 0x2B4BCB61u, 0x350C9B64u, 0x31CD86D3u, 0x3C8EA00Au, 0x384FBDBDu, 0x4C11DB70u, 0x48D0C6C7u,
    0x4593E01Eu, 0x4152FDA9u, 0x5F15ADACu, 0x5BD4B01Bu, 0x569796C2u, 0x52568B75u, 0x6A1936C8u, 0x6ED82B7Fu, 0x639B0DA6u,
    0x675A1011u, 0x791D4014u, 0x7DDC5DA3u, 0x709F7B7Au, 0x745E66CDu, 0x9823B6E0u, 0x9CE2AB57u, 0x91A18D8Eu, 0x95609039u,
    0x8B27C03Cu, 0x8FE6DD8Bu, 0x82A5FB52u, 0x8664E6E5u, 0xBE2B5B58u, 0xBAEA46EFu, 0xB7A96036u, 0xB3687D81u, 0xAD2F2D84u,
    0xA9EE3033u, 0xA4AD16EAu, 0xA06C0B5Du, 0xD4326D90u, 0xD0F37027u, 0xDDB056FEu, 0xD9714B49u, 0xC7361B4Cu, 0xC3F706FBu,
    0xCEB42022u, 0xCA753D95u, 0xF23A8028u, 0xF6FB9D9Fu, 0xFBB8BB46u, 0xFF79A6F1u, 0xE13EF6F4u, 0xE5FFEB43u, 0xE8BCCD9Au,
    0xEC7DD02Du, 0x34867077u, 0x30476DC0u, 0x3D044B19u, 0x39C556AEu, 0x278206ABu, 0x23431B1Cu, 0x2E003DC5u, 0x2AC12072u,
    0x128E9DCFu, 0x164F8078u, 0x1B0CA6A1u, 0x1FCDBB16u, 0x018AEB13u, 0x054BF6A4u, 0x0808D07Du, 0x0CC9CDCAu, 0x7897AB07u,
    0x7C56B6B0u, 0x71159069u, 0x75D48DDEu, 0x6B93DDDBu, 0x6F52C06Cu, 0x6211E6B5u, 0x66D0FB02u, 0x5E9F46BFu, 0x5A5E5B08u,
    0x571D7DD1u, 0x53DC6066u, 0x4D9B3063u, 0x495A2DD4u, 0x44190B0Du, 0x40D816BAu, 0xACA5C697u, 0xA864DB20u, 0xA527FDF9u,
    0xA1E6E04Eu, 0xBFA1B04Bu, 0xBB60ADFCu, 0xB6238B25u, 0xB2E29692u, 0x8AAD2B2Fu, 0x8E6C3698u, 0x832F1041u, 0x87EE0DF6u,
    0x99A95DF3u, 0x9D684044u, 0x902B669Du, 0x94EA7B2Au, 0xE0B41DE7u, 0xE4750050u, 0xE9362689u, 0xEDF73B3Eu, 0xF3B06B3Bu,
    0xF771768Cu, 0xFA325055u, 0xFEF34DE2u, 0xC6BCF05Fu, 0xC27DEDE8u, 0xCF3ECB31u, 0xCBFFD686u, 0xD5B88683u, 0xD1799B34u,
    0xDC3ABDEDu, 0xD8FBA05Au, 0x690CE0EEu, 0x6DCDFD59u, 0x608EDB80u, 0x644FC637u, 0x7A089632u, 0x7EC98B85u, 0x738AAD5Cu,
    0x774BB0EBu, 0x4F040D56u, 0x4BC510E1u, 0x46863638u, 0x42472B8Fu, 0x5C007B8Au, 0x58C1663Du, 0x558240E4u, 0x51435D53u,
    0x251D3B9Eu, 0x21DC2629u, 0x2C9F00F0u, 0x285E1D47u, 0x36194D42u, 0x32D850F5u, 0x3F9B762Cu, 0x3B5A6B9Bu, 0x0315D626u,
    0x07D4CB91u, 0x0A97ED48u, 0x0E56F0FFu, 0x1011A0FAu, 0x14D0BD4Du, 0x19939B94u, 0x1D528623u, 0xF12F560Eu, 0xF5EE4BB9u,
    0xF8AD6D60u, 0xFC6C70D7u, 0xE22B20D2u, 0xE6EA3D65u, 0xEBA91BBCu, 0xEF68060Bu, 0xD727BBB6u, 0xD3E6A601u, 0xDEA580D8u,
    0xDA649D6Fu, 0xC423CD6Au, 0xC0E2D0DDu, 0xCDA1F604u, 0xC960EBB3u, 0xBD3E8D7Eu, 0xB9FF90C9u, 0xB4BCB610u, 0xB07DABA7u,
    0xAE3AFBA2u, 0xAAFBE615u, 0xA7B8C0CCu, 0xA379DD7Bu, 0x9B3660C6u, 0x9FF77D71u, 0x92B45BA8u, 0x9675461Fu, 0x8832161Au,
    0x8CF30BADu, 0x81B02D74u, 0x857130C3u, 0x5D8A9099u, 0x594B8D2Eu, 0x5408ABF7u, 0x50C9B640u, 0x4E8EE645u, 0x4A4FFBF2u,
    0x470CDD2Bu, 0x43CDC09Cu, 0x7B827D21u, 0x7F436096u, 0x7200464Fu, 0x76C15BF8u, 0x68860BFDu, 0x6C47164Au, 0x61043093u,
    0x65C52D24u, 0x119B4BE9u, 0x155A565Eu, 0x18197087u, 0x1CD86D30u, 0x029F3D35u, 0x065E2082u, 0x0B1D065Bu, 0x0FDC1BECu,
    0x3793A651u, 0x3352BBE6u, 0x3E119D3Fu, 0x3AD08088u, 0x2497D08Du, 0x2056CD3Au, 0x2D15EBE3u, 0x29D4F654u, 0xC5A92679u,
    0xC1683BCEu, 0xCC2B1D17u, 0xC8EA00A0u, 0xD6AD50A5u, 0xD26C4D12u, 0xDF2F6BCBu, 0xDBEE767Cu, 0xE3A1CBC1u, 0xE760D676u,
    0xEA23F0AFu, 0xEEE2ED18u, 0xF0A5BD1Du, 0xF464A0AAu, 0xF9278673u, 0xFDE69BC4u, 0x89B8FD09u, 0x8D79E0BEu, 0x803AC667u,
    0x84FBDBD0u, 0x9ABC8BD5u, 0x9E7D9662u, 0x933EB0BBu, 0x97FFAD0Cu, 0xAFB010B1u, 0xAB710D06u, 0xA6322BDFu, 0xA2F33668u,
    0xBCB4666Du, 0xB8757BDAu, 0xB5365D03u, 0xB1F740B4u,
};

static uint32_t boot_check_crc32_step(uint32_t crc, uint8_t byte)
{
    return (crc << 8) ^ s_bootCheckCrcTable[(crc >> 24) ^ byte];
}

#endif

#if defined(BOOT_CHECK_EXTERNAL_CRC)

/* `count` payload bytes, then `zeros` zero bytes of the fill. */
static uint32_t boot_check_crc32_feed(uint32_t crc, const uint8_t* bytes, size_t count, uint32_t zeros)
{
    static const uint8_t s_bootCheckZeros[3] = {0, 0, 0};
    return boot_check_crc32_update(boot_check_crc32_update(crc, bytes, count), s_bootCheckZeros, zeros);
}

#else

/* One loop over the payload bytes and then the fill, so the step is
 * compiled once; a bootloader's stack and flash are both small. */
static uint32_t boot_check_crc32_feed(uint32_t crc, const uint8_t* bytes, size_t count, uint32_t zeros)
{
    for (;;) {
        uint8_t byte = 0;
        if (count > 0) {
            byte = *bytes++;
            --count;
        } else if (zeros > 0) {
            --zeros;
        } else {
            return crc;
        }
        crc = boot_check_crc32_step(crc, byte);
    }
}

#endif

/* boot_check_init's work, apart so that boot_check_image starts its context
 * without a call of its own: each call level costs stack, and a
 * bootloader's is small. */
static void boot_check_start(boot_check_context* context)
{
    context->payloadFed = 0;
    context->headerFed = 0;
    context->fillNonzero = 0;
    context->fillFirstOffset = 0;
    context->fillFirstValue = 0;
    context->unused = 0;
    context->crc = 0xFFFFFFFFu;
}

void boot_check_update(boot_check_context* context, const void* bytes, size_t count)
{
    const uint8_t* next = BOOT_CHECK_CAST(const uint8_t*, bytes);
    while (count > 0 && context->headerFed < BOOT_CHECK_HEADER_SIZE) {
        const unsigned offset = context->headerFed;
        const uint8_t byte = *next;
        const uint32_t wide = byte;
        if (offset < BOOT_CHECK_WORDS_SIZE) {
            /* Shifting each byte in from the top leaves a word holding its
             * little-endian value once its fourth byte is in; the first
             * byte starts it afresh, so no word needs clearing first. */
            uint32_t* word = &context->words[offset / BOOT_CHECK_WORD_SIZE];
            *word = ((offset & 3u) != 0 ? *word >> 8 : 0u) | (wide << 24);
        } else if (byte != 0) {
            if (context->fillNonzero == 0) {
                context->fillFirstOffset = context->headerFed;
                context->fillFirstValue = byte;
            }
            ++context->fillNonzero;
        }
        ++context->headerFed;
        ++next;
        --count;
    }
    if (count > 0) {
        /* The header is whole, so payloadSize is known; whatever follows
         * the payload is not part of the image. */
        const uint32_t left = context->words[BOOT_CHECK_WORD_PAYLOAD_SIZE] - context->payloadFed;
        if (count > left) {
            /* Smaller than count, so it fits a size_t even where that is
             * 16 bits wide. */
            count = BOOT_CHECK_CAST(size_t, left);
        }
        if (count > 0) {
            /* With the last payload byte comes the zero fill to a multiple
             * of 4 bytes, which exists only inside the CRC. */
            const uint32_t zeros = count == left ? (0u - context->words[BOOT_CHECK_WORD_PAYLOAD_SIZE]) & 3u : 0u;
            context->payloadFed += BOOT_CHECK_CAST(uint32_t, count);
            context->crc = boot_check_crc32_feed(context->crc, next, count, zeros);
        }
    }
}

void boot_check_init(boot_check_context* context)
{
    boot_check_start(context);
}

/* Per word, the rule it breaks when it differs from its fixed value; 0 for
 * the words without one (the magic, too wide for the table, is judged on
 * its own). */
static const struct {
    uint8_t rule;
    uint16_t value;
} s_bootCheckFixedWords[BOOT_CHECK_WORD_COUNT] = {
    {0, 0},
    {0, 0},
    {BOOT_CHECK_FIXED_ONE_A, BOOT_CHECK_FIXED_ONE_VALUE},
    {0, 0},
    {BOOT_CHECK_FIXED_ONE_B, BOOT_CHECK_FIXED_ONE_VALUE},
    {BOOT_CHECK_PAYLOAD_OFFSET, BOOT_CHECK_PAYLOAD_OFFSET_VALUE},
    {BOOT_CHECK_RESERVED, BOOT_CHECK_RESERVED_VALUE},
    {BOOT_CHECK_RESERVED, BOOT_CHECK_RESERVED_VALUE},
    {0, 0},
};

uint32_t boot_check_finish(boot_check_context* context, boot_check_header* header)
{
    const unsigned reached = context->headerFed / BOOT_CHECK_WORD_SIZE;
    uint32_t* words = context->words;
    uint32_t broken = 0;
    unsigned i;

    if (context->headerFed < BOOT_CHECK_HEADER_SIZE || context->payloadFed < words[BOOT_CHECK_WORD_PAYLOAD_SIZE]) {
        broken |= BOOT_CHECK_TRUNCATED;
    } else if (context->crc != words[BOOT_CHECK_WORD_PAYLOAD_CRC]) {
        broken |= BOOT_CHECK_CRC;
    }
    if (reached > BOOT_CHECK_WORD_MAGIC && words[BOOT_CHECK_WORD_MAGIC] != BOOT_CHECK_MAGIC_VALUE) {
        broken |= BOOT_CHECK_MAGIC;
    }
    /* One loop judges the words fed whole and clears the others, which are
     * not judged and read as 0; a clearing loop of its own would be turned
     * into a memset call. */
    for (i = 0; i < BOOT_CHECK_WORD_COUNT; ++i) {
        if (i >= reached) {
            words[i] = 0;
        } else if (s_bootCheckFixedWords[i].rule != 0 && words[i] != s_bootCheckFixedWords[i].value) {
            broken |= s_bootCheckFixedWords[i].rule;
        }
    }
    if (context->fillNonzero != 0) {
        broken |= BOOT_CHECK_ZERO_FILL;
    }

    if (header != NULL) {
        header->magic = words[BOOT_CHECK_WORD_MAGIC];
        header->loadAddress = words[BOOT_CHECK_WORD_LOAD_ADDRESS];
        header->fixedOneA = words[BOOT_CHECK_WORD_FIXED_ONE_A];
        header->payloadSize = words[BOOT_CHECK_WORD_PAYLOAD_SIZE];
        header->fixedOneB = words[BOOT_CHECK_WORD_FIXED_ONE_B];
        header->payloadOffset = words[BOOT_CHECK_WORD_PAYLOAD_OFFSET];
        header->reservedA = words[BOOT_CHECK_WORD_RESERVED_A];
        header->reservedB = words[BOOT_CHECK_WORD_RESERVED_B];
        header->payloadCrc = words[BOOT_CHECK_WORD_PAYLOAD_CRC];
    }
    return broken;
}

uint32_t boot_check_image(const void* slot, size_t available, boot_check_header* header)
{
    boot_check_context context;
    boot_check_start(&context);
    boot_check_update(&context, slot, available);
    return boot_check_finish(&context, header);
}
