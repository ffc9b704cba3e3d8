/*
 * Packs a byte block and the text of its MD5 into one record for the file, and on the way back
 * checks the two against each other where a digest is present. Both directions take the text from
 * computeDigest, so equal bytes give equal text. The operations share the record object, so write,
 * read and clear each empty it first.
 */
#include "persistence/FilePersistence.h"

#include "persistency/MD5Digest.h"
#include "persistency/MD5DigestProvider.h"
#include "strings/StringUtils.h"

namespace ze::mgr::system::persistence {

FilePersistence::FilePersistence(const std::string& key)
    : m_Log(typeid(FilePersistence)), m_Key(key), m_File(key, m_Log) {}

std::string FilePersistence::computeDigest(const Data& bytes) {
    base::basics::MD5DigestProvider::Handle handle = nullptr;
    base::basics::MD5DigestProvider::create(handle);
    base::basics::MD5Digest digest;
    std::string text;
    if (base::basics::MD5DigestProvider::compute(handle, bytes.data(), bytes.size(), digest)) {
        text = base::strings::toHexString(digest.data(), digest.size(), false);
    }
    base::basics::MD5DigestProvider::release(handle);
    return text;
}

bool FilePersistence::write(const Data& bytes) {
    m_Record.Clear();
    if (!bytes.empty()) {
        m_Record.set_data(bytes.data(), bytes.size());
    }
    const std::string digest = computeDigest(bytes);
    if (digest.empty()) {
        // Stored so, the record would never read back.
        return false;
    }
    m_Record.set_digest(digest);
    return m_File.write(m_Record, false);
}

bool FilePersistence::read(Data& bytes) {
    m_Record.Clear();
    if (!m_File.read(m_Record, false)) {
        return false;
    }
    if (m_Record.has_data()) {
        const std::string& data = m_Record.data();
        bytes.assign(data.begin(), data.end());
        if (!m_Record.has_digest()) {
            return true;
        }
    } else if (m_Record.has_digest()) {
        // A digest without data is what write stores for an empty block, so the check below runs
        // over no bytes.
        bytes.clear();
    } else {
        return false;
    }
    if (m_Record.digest() == computeDigest(bytes)) {
        return true;
    }
    // By now bytes holds the data that failed the check, and the caller must not be left with it.
    bytes.clear();
    return false;
}

bool FilePersistence::remove() { return m_File.remove(m_Record); }

bool FilePersistence::clear() {
    m_Record.Clear();
    return m_File.write(m_Record, false);
}

}  // namespace ze::mgr::system::persistence
