"""The role's one filter: whether a checker's report shows a repair, for `changed_when`."""
import base64
import binascii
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


class FilterModule:
    def filters(self):
        return {"prereq_repaired": prereq_repaired}
