// This process acts as the user nobody while the object lives: its effective user and group
// change, the real ones stay, so the object takes root's back when it goes. Only root can;
// acting() says whether the system allowed it. Programs started meanwhile run as nobody.
#pragma once
#ifndef _WIN32

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace testdata {

class OtherUser {
public:
    OtherUser() {
        const passwd* nobody = ::getpwnam("nobody");
        if (::geteuid() != 0 || !nobody) return;
        m_uid = ::geteuid();
        m_gid = ::getegid();
        m_acting = ::setegid(nobody->pw_gid) == 0 && ::seteuid(nobody->pw_uid) == 0;
        if (!m_acting) ::setegid(m_gid);
    }
    ~OtherUser() {
        if (!m_acting) return;
        // Both calls are back to ids this process holds; they cannot be refused.
        (void)::seteuid(m_uid);
        (void)::setegid(m_gid);
    }
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;
    bool acting() const { return m_acting; }

private:
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    bool m_acting = false;
};

}  // namespace testdata

#endif
