/*
 * Pairs class name strings with the function that creates an object of that class and hands the
 * pairs to the frame factory, so that frame objects can be made from a name. It keeps no state of
 * its own; the factory holds the result.
 */
#include "protocol/ProtocolRegistration.h"

#include "core/frames/BaseFrameFactory.h"
#include "protocol/FrameClasses.h"
#include "protocol/HostToArmBaseFrame.h"

// The string and the template argument are written separately and the compiler does not compare
// them, so change both together. Letter case differs between names: 00ef and 0b are lower case,
// 00F1 to 00F5 upper.
void registerProtocolFrameClasses() {
    CBaseFrameFactory::registerClass("CBaseFrame", createFrameObject<CBaseFrame>);
    CBaseFrameFactory::registerClass("CArmToHostBaseFrame", createFrameObject<CArmToHostBaseFrame>);
    CBaseFrameFactory::registerClass("CArmToHostFrame00", createFrameObject<CArmToHostFrame00>);
    CBaseFrameFactory::registerClass("CArmToHostFrame00ef", createFrameObject<CArmToHostFrame00ef>);
    CBaseFrameFactory::registerClass("CArmToHostFrame00F1", createFrameObject<CArmToHostFrame00F1>);
    CBaseFrameFactory::registerClass("CArmToHostFrame00F2", createFrameObject<CArmToHostFrame00F2>);
    CBaseFrameFactory::registerClass("CArmToHostFrame00F3", createFrameObject<CArmToHostFrame00F3>);
    CBaseFrameFactory::registerClass("CArmToHostFrame00F4", createFrameObject<CArmToHostFrame00F4>);
    CBaseFrameFactory::registerClass("CArmToHostFrame00F5", createFrameObject<CArmToHostFrame00F5>);
    CBaseFrameFactory::registerClass("CFpgaToArmBaseFrame", createFrameObject<CFpgaToArmBaseFrame>);
    // Registered as a class in its own right, so it has to stay constructible: a pure virtual
    // method added to it would break this line.
    CBaseFrameFactory::registerClass("CHostToArmBaseFrame", createFrameObject<CHostToArmBaseFrame>);
    CBaseFrameFactory::registerClass("CHostToArmFrame00", createFrameObject<CHostToArmFrame00>);
    CBaseFrameFactory::registerClass("CHostToArmFrame01", createFrameObject<CHostToArmFrame01>);
    CBaseFrameFactory::registerClass("CHostToArmFrame04", createFrameObject<CHostToArmFrame04>);
    CBaseFrameFactory::registerClass("CHostToArmFrame0b", createFrameObject<CHostToArmFrame0b>);
    CBaseFrameFactory::registerClass("CHostToArmFrame10", createFrameObject<CHostToArmFrame10>);
    CBaseFrameFactory::registerClass("CRcvCardToArmFrame08", createFrameObject<CRcvCardToArmFrame08>);
}
