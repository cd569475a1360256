"""Properties over random inputs, where one random case finds more than a
table: a packed payload inspects as valid with its own fields and bytes,
a CRC fed in any chunks is the one-shot CRC, and every broken image of any
image, in any slot, trips exactly its rule. Derandomized and bounded,
so a run is the same every time and quick."""

from hypothesis import given, settings
from hypothesis import strategies as st

import glimbrel
from glimbrel.testing import broken_images

quick = settings(derandomize=True, max_examples=60, deadline=None, database=None)


@quick
@given(payload=st.binary(max_size=4096), address=st.integers(0, 0xFFFFFFFF))
def test_pack_inspect_round_trip(payload, address):
    image = glimbrel.pack(payload, address)
    report = glimbrel.inspect(image)
    assert report.valid and report.rules == 0
    assert report.fields["loadAddress"] == address
    assert report.fields["payloadSize"] == len(payload)
    assert report.fields["payloadCrc"] == glimbrel.crc32_mpeg2(payload + bytes(-len(payload) % 4))
    assert image[glimbrel.HEADER_SIZE :] == payload


@quick
@given(data=st.binary(max_size=20000), cuts=st.lists(st.integers(0, 20000), max_size=8))
def test_chunked_crc_is_the_one_shot(data, cuts):
    crc = glimbrel.Crc32Mpeg2()
    start = 0
    for cut in sorted(min(cut, len(data)) for cut in cuts) + [len(data)]:
        crc.update(memoryview(data)[start:cut])
        start = cut
    assert crc.value == glimbrel.crc32_mpeg2(data)


@quick
@given(
    payload=st.binary(max_size=600),
    address=st.integers(0, 0xFFFFFFFF),
    slack=st.one_of(st.none(), st.integers(0, 300)),
    fill=st.sampled_from([0x00, 0xFF]),
)
def test_every_broken_image_trips_its_rule(payload, address, slack, fill):
    image = glimbrel.pack(payload, address)
    slot = {} if slack is None else {"slot_size": len(image) + slack, "fill": fill}
    for case in broken_images(image, **slot):
        assert glimbrel.inspect(case.data, **slot).rules == case.rule, case.name
