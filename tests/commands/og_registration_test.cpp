// The class-0x10 names a host may send, from a list kept apart from the
// registry's own tables: each resolves, the real ones are not stubs.

#include <memory>
#include <span>

#include "core/BaseFrameFactory.h"
#include "og_TestSupport.h"
#include "protocol/HostToArmBaseFrame.h"

namespace {

// Each name ends in the command's main type and sub code in lower-case hex: 100c01 is main type
// 0x100c, sub 0x01. The list is kept by hand, so a class missing from it is simply not checked by
// the test below.
const char* const kRealClasses[] = {
    "CHostToArmFrame100c01", "CHostToArmFrame100c02", "CHostToArmFrame100c03", "CHostToArmFrame100c04",
    "CHostToArmFrame101700", "CHostToArmFrame101900", "CHostToArmFrame101a00", "CHostToArmFrame102704",
    "CHostToArmFrame102705", "CHostToArmFrame102706", "CHostToArmFrame102710", "CHostToArmFrame102712",
    "CHostToArmFrame102713", "CHostToArmFrame102714", "CHostToArmFrame102715", "CHostToArmFrame102716",
    "CHostToArmFrame102717",
    // Screen state, split lines, OSD items, subtitles, background images.
    "CHostToArmFrame100900", "CHostToArmFrame100a00", "CHostToArmFrame100b01", "CHostToArmFrame100b02",
    "CHostToArmFrame100b03", "CHostToArmFrame100d01", "CHostToArmFrame100d02", "CHostToArmFrame101000",
    "CHostToArmFrame101100", "CHostToArmFrame101200", "CHostToArmFrame101300", "CHostToArmFrame101400",
    "CHostToArmFrame101500", "CHostToArmFrame101600", "CHostToArmFrame103001", "CHostToArmFrame103002",
    "CHostToArmFrame103003", "CHostToArmFrame103004", "CHostToArmFrame103005", "CHostToArmFrame103006",
    "CHostToArmFrame103007", "CHostToArmFrame103008", "CHostToArmFrame10300a", "CHostToArmFrame10300b",
    "CHostToArmFrame10300c", "CHostToArmFrame10300d", "CHostToArmFrame103010", "CHostToArmFrame103020",
    "CHostToArmFrame103021", "CHostToArmFrame104003", "CHostToArmFrame104006", "CHostToArmFrame104007",
    "CHostToArmFrame104008", "CHostToArmFrame10400d", "CHostToArmFrame10400e", "CHostToArmFrame104010",
    // preset scenes, the cycling block, scene groups
    "CHostToArmFrame100200", "CHostToArmFrame100300", "CHostToArmFrame100400", "CHostToArmFrame100500",
    "CHostToArmFrame100601", "CHostToArmFrame100602", "CHostToArmFrame100603", "CHostToArmFrame100604",
    "CHostToArmFrame100701", "CHostToArmFrame100702", "CHostToArmFrame100703", "CHostToArmFrame100704",
    "CHostToArmFrame100705", "CHostToArmFrame100706", "CHostToArmFrame100707", "CHostToArmFrame100708",
    "CHostToArmFrame100712", "CHostToArmFrame100801", "CHostToArmFrame100802", "CHostToArmFrame100803",
    "CHostToArmFrame100804", "CHostToArmFrame100805", "CHostToArmFrame100806",
};

// Names the factory must know but report as stubs. When one of them gets a real class, its name
// has to move to the list above, or the stub check fails.
const char* const kStubClasses[] = {
    "CHostToArmFrame102000", "CHostToArmFrame102100", "CHostToArmFrame102200", "CHostToArmFrame102300",
    "CHostToArmFrame102400", "CHostToArmFrame102501", "CHostToArmFrame102502", "CHostToArmFrame102503",
    "CHostToArmFrame102504", "CHostToArmFrame102601", "CHostToArmFrame102701", "CHostToArmFrame102702",
    "CHostToArmFrame103009", "CHostToArmFrame104001", "CHostToArmFrame104002", "CHostToArmFrame104004",
    "CHostToArmFrame104005", "CHostToArmFrame104009", "CHostToArmFrame10400b", "CHostToArmFrame104101",
    "CHostToArmFrame104102", "CHostToArmFrame104103", "CHostToArmFrame104104",
};

}  // namespace

// Registers the output-group classes itself, as it runs without the fixture that does so for the
// command tests.
TEST(OGRegistration, EveryListedClassResolvesUnderTheClass10Base) {
    registerOutputGroupCommandClasses();
    // Spans give the two arrays, which differ in length, one common type, so a single loop can
    // carry each list with the stub answer expected of it.
    for (const auto& [names, stub] : {std::pair{std::span<const char* const>(kRealClasses), false},
                                      std::pair{std::span<const char* const>(kStubClasses), true}}) {
        for (const char* name : names) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(CBaseFrameFactory::isRegistered(name));
            EXPECT_EQ(CBaseFrameFactory::isStub(name), stub);
            // The pointer takes ownership at once, so the object is freed even when the assertion
            // below leaves the test early.
            std::unique_ptr<CObject> object(CBaseFrameFactory::createObject(name));
            // The checks after this dereference the object, so a null one ends the whole test and
            // the remaining names go unchecked; the other checks only record a failure and go on.
            ASSERT_NE(object, nullptr);
            // Catches a name registered to the wrong class: the lookup would succeed, but the
            // object would report another name.
            EXPECT_EQ(object->getClassName(), name);
            // The cast yields null for an object that does not derive from the class-0x10 base,
            // and stubs are held to this as well.
            EXPECT_NE(dynamic_cast<CHostToArmFrame10*>(object.get()), nullptr);
        }
    }
    // The counter-check: its neighbours 101700 and 101900 are listed above, but this name must
    // stay unknown. It also shows that the lookup can answer no, without which the positive checks
    // would prove little.
    EXPECT_FALSE(CBaseFrameFactory::isRegistered("CHostToArmFrame101800")) << "no class for command 0x1018";
}
