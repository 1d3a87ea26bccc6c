"""The role's filters: whether a checker's report shows a repair, for `changed_when`; what
is wrong with a host's waivers beyond what the argument specs check."""
import base64
import binascii
import datetime
import json


def prereq_repaired(report, encoded=False):
    """Whether `report` (the checker's JSON report as text, or base64 of it when `encoded`)
    has a check whose outcome is "repaired". Only the checks count: the same words elsewhere
    in a report, or a report that is no JSON, are no repair."""
    try:
        if encoded:
            report = base64.b64decode(report, validate=True)
        parsed = json.loads(report)
    except (ValueError, TypeError, RecursionError, binascii.Error):
        return False
    sections = parsed.get("sections") if isinstance(parsed, dict) else None
    return any(isinstance(check, dict) and check.get("outcome") == "repaired"
               for section in (sections if isinstance(sections, list) else [])
               if isinstance(section, dict) and isinstance(section.get("checks"), list)
               for check in section["checks"])


def prereq_waiver_faults(waivers):
    """What the argument specs cannot say of `waivers` (prereq_waivers as written): each
    waiver's until must be a day there is (YYYY-MM-DD; YAML's own dates are days too), its
    reason more than blanks. A list of faults, empty when there is none."""
    faults = []
    for number, waiver in enumerate(waivers if isinstance(waivers, list) else [], 1):
        if not isinstance(waiver, dict):
            continue  # the argument specs say so
        until, reason = waiver.get("until"), waiver.get("reason")
        if not isinstance(until, datetime.date) or isinstance(until, datetime.datetime):
            try:
                datetime.datetime.strptime(until, "%Y-%m-%d")
                if len(until) != 10:
                    raise ValueError(until)
            except (TypeError, ValueError):
                faults.append(f"prereq_waivers[{number}]: until must be a day, YYYY-MM-DD, "
                              f"not {json.dumps(until, default=str)[:60]}")
        if isinstance(reason, str) and not reason.strip():
            faults.append(f"prereq_waivers[{number}]: its reason is blank")
    return faults


class FilterModule:
    def filters(self):
        return {"prereq_repaired": prereq_repaired, "prereq_waiver_faults": prereq_waiver_faults}
