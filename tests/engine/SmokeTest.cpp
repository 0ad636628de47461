/*
 * Checks that the public key built into a default Engine equals the one derived from the test
 * seed, so documents signed with the development key verify in the engine tests.
 */
#include "Engine.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

TEST (BuildKey, DevelopmentKeyMatchesTheTestSeed)
{
    Engine engine;
    EXPECT_EQ (engine.publicKey, testsupport::devPublicKey());
}
