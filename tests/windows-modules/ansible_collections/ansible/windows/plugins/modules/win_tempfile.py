#!/usr/bin/python
"""A stand-in for ansible.windows.win_tempfile on this machine: a new folder (tests only)."""
import tempfile

from ansible.module_utils.basic import AnsibleModule


def main():
    module = AnsibleModule(argument_spec={"state": {"type": "str", "default": "file"},
                                          "prefix": {"type": "str", "default": "ansible."}})
    module.exit_json(changed=True, path=tempfile.mkdtemp(prefix=module.params["prefix"]))


if __name__ == "__main__":
    main()
