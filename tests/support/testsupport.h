// Helpers shared by the tests: expecting framework exceptions, checking that no block leaks, bytes in
// which a misplaced one shows, and finding the data files beside the project.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quarto/errors.h"
#include "quarto/memory.h"

namespace PellixTest {

enum class Raised { Nothing, InternalError, MemoryException, CheckFailure, OtherException };

// Runs `action` and tells which framework exception, if any, left it; the text of a check failure
// goes to `text` when given.
template <class Action> Raised RaisedBy(Action&& action, std::wstring* text = nullptr) {
    try {
        action();
    } catch (Qto::CCheckException* e) {
        if (text != nullptr) *text = e->GetText().GetText();
        e->Delete();
        return Raised::CheckFailure;
    } catch (Qto::CInternalErrorException* e) {
        e->Delete();
        return Raised::InternalError;
    } catch (Qto::CMemoryException* e) {
        e->Delete();
        return Raised::MemoryException;
    } catch (Qto::CException* e) {
        e->Delete();
        return Raised::OtherException;
    }
    return Raised::Nothing;
}

std::string ToString(Raised raised);
inline std::ostream& operator<<(std::ostream& out, Raised raised) {
    return out << ToString(raised);
}

// A test whose framework blocks must all be freed again by its end.
class LeakCheckedTest : public ::testing::Test {
protected:
    void SetUp() override { m_liveAtStart = Qto::GetLiveBlockCount(); }
    void TearDown() override {
        Qto::FailNthAllocation(0);
        EXPECT_EQ(Qto::GetLiveBlockCount(), m_liveAtStart) << "framework blocks leaked";
    }

private:
    std::int64_t m_liveAtStart = 0;
};

// `count` bytes first, first + 1, ... (mod 256), so that any misplaced byte shows.
std::vector<std::uint8_t> ByteSequence(std::int32_t first, std::int32_t count);

// The read-only data folder beside the project (vectors, corpus), when it is there.
std::optional<std::filesystem::path> SharedDir();
// The project's own test data (tests/data).
std::filesystem::path ProjectDataDir();
std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path);

} // namespace PellixTest
