// The readers of the endpoints' "data": what the captcha, login, user, settings, exam, units, questions and
// version answers are read with (the member readers on the members each one takes, the version answer, the
// roster's cells), on any JSON value the decode gives.
#include "harness_support.h"

#include "app/home/roster_logic.h"
#include "base/failure.h"
#include "base/json_decode.h"
#include "base/json_members.h"
#include "models/version_info.h"

namespace {
template <class Read> void attempt(Read read)
{
    try {
        read();
    } catch (const Failure&) {
    }
}

void readMembers(const Json& data)
{
    for (const char* key : {"captchaId", "picPath", "token", "userName", "examCode", "ws_url", "ws_port",
                            "oss_url", "server_key", "name", "job_code", "job_name", "job_desc",
                            "topic_title", "topic_title_encr", "topic_answer", "topic_answer_encr"}) {
        attempt([&] { JsonMembers::requiredText(data, key); });
        attempt([&] { JsonMembers::optionalText(data, key); });
        JsonMembers::memberText(data, key);
    }
    for (const char* key : {"id", "email", "unit_id", "student_id"}) {
        attempt([&] { JsonMembers::requiredDecimalId(data, key); });
        attempt([&] { JsonMembers::optionalInt64(data, key); });
    }
    attempt([&] { JsonMembers::required(data, "lists"); });
    attempt([&] { VersionInfo::fromJson(data); });
    if (data.is_object())
        for (const auto& [key, value] : data.items())
            StudentDataSource::cellText(value);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const Json decoded = JsonDecode::decode(HarnessSupport::bytes(data, size));
        readMembers(decoded);
        // The answers nest their data: the user in the login answer, the students in the exam, the items in
        // the lists.
        for (const char* key : {"user", "exam", "students", "lists", "data"})
            if (const Json* inner = JsonMembers::find(decoded, key)) {
                readMembers(*inner);
                if (inner->is_array())
                    for (const Json& item : *inner)
                        readMembers(item);
            }
    } catch (const Failure&) {
    }
    return 0;
}
