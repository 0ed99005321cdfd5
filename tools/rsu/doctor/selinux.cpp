#include "selinux.h"

#include <string>

namespace rsu::doctor {

// "u:r:shell:s0:c1,c2" gives u, r, shell and the level "s0:c1,c2", since the loop consumes just
// three colons. An empty type or level is refused; an empty user or role passes.
std::optional<Context> Context::Parse(const std::string& text) {
  Context context;
  std::string* fields[] = {&context.user, &context.role, &context.type};
  size_t start = 0;
  for (std::string* field : fields) {
    const size_t colon = text.find(':', start);
    if (colon == std::string::npos) return std::nullopt;
    *field = text.substr(start, colon - start);
    start = colon + 1;
  }
  context.level = text.substr(start);
  if (context.type.empty() || context.level.empty()) return std::nullopt;
  return context;
}

Decision DecideWithCause(Selinux& selinux, const std::string& scon, const std::string& tcon,
                         const std::string& tclass, const std::string& perm) {
  Decision decision;
  Selinux::Note note;
  decision.verdict = selinux.Decide(scon, tcon, tclass, perm, &note);
  decision.error = note.error;
  decision.permissive_domain = note.permissive_domain;
  if (decision.verdict == Verdict::kAllow) decision.denial = Denial::kNone;
  if (decision.verdict != Verdict::kDeny) return decision;
  std::optional<Context> source = Context::Parse(scon);
  const std::optional<Context> target = Context::Parse(tcon);
  if (!source || !target || source->level == target->level) {
    // Levels already equal: no MLS constraint of the platform's stands in the way.
    decision.denial = source && target ? Denial::kSelinuxRule : Denial::kUnknown;
    return decision;
  }
  source->level = target->level;
  Selinux::Note lifted_note;
  const Verdict lifted = selinux.Decide(source->ToString(), tcon, tclass, perm, &lifted_note);
  if (lifted == Verdict::kAllow) {
    decision.denial = Denial::kMlsConstraint;
  } else if (lifted == Verdict::kDeny) {
    decision.denial = Denial::kSelinuxRule;
  }
  return decision;
}

}  // namespace rsu::doctor
