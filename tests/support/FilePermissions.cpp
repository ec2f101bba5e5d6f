/*
 * Takes away the two capabilities that let root ignore mode bits, and swaps the mode of one path,
 * each undone by a destructor. The capability guard saves the effective words and the secure bits,
 * then writes back an edited copy of what it read. The permitted set is left alone, which lets the
 * destructor raise the effective bits again.
 */
#include "support/FilePermissions.h"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <linux/capability.h>
#include <linux/securebits.h>

namespace Vesk::Test {
namespace {

bool GetCaps(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &head, data) == 0;
}

bool SetCaps(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &head, data) == 0;
}

// Version 3 splits the capabilities over two 32-bit words; both used here are numbered below 32,
// so their bits belong in data[0].
constexpr unsigned Bit(int cap) { return 1u << (cap % 32); }

}  // namespace

ScopedFilePermissions::ScopedFilePermissions() {
    if (::geteuid() != 0) {
        m_Binding = true;
        return;
    }
    __user_cap_data_struct data[2]{};
    if (!GetCaps(data)) return;
    m_OldEffective[0] = data[0].effective;
    m_OldEffective[1] = data[1].effective;
    m_OldSecureBits = ::prctl(PR_GET_SECUREBITS);
    // Children started as root get every capability back on exec unless root is "not special".
    if (m_OldSecureBits < 0 || ::prctl(PR_SET_SECUREBITS, m_OldSecureBits | SECBIT_NOROOT) != 0) return;
    // Set before SetCaps, so the secure bits are put back even if dropping the capabilities fails.
    m_Changed = true;
    data[0].effective &= ~(Bit(CAP_DAC_OVERRIDE) | Bit(CAP_DAC_READ_SEARCH));
    m_Binding = SetCaps(data);
}

ScopedFilePermissions::~ScopedFilePermissions() {
    if (!m_Changed) return;
    __user_cap_data_struct data[2]{};
    if (GetCaps(data)) {
        data[0].effective = m_OldEffective[0];
        data[1].effective = m_OldEffective[1];
        SetCaps(data);
    }
    ::prctl(PR_SET_SECUREBITS, m_OldSecureBits);
}

// m_Path must stay declared before m_Old, whose initializer reads the mode through it.
ScopedMode::ScopedMode(std::filesystem::path path, std::filesystem::perms mode)
    : m_Path(std::move(path)), m_Old(std::filesystem::status(m_Path).permissions()) {
    std::filesystem::permissions(m_Path, mode);
}

ScopedMode::~ScopedMode() {
    std::error_code ec;
    std::filesystem::permissions(m_Path, m_Old, ec);
}

}  // namespace Vesk::Test
