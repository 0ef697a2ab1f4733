TalvonDB = {
	["characters"] = {
		["Realm-Name"] = {
			["level"] = 60,
			["rested"] = 12.5,
			["bags"] = {
				"|cff1eff00|Hitem:1234::::|h[Thing]|h|r", -- [1]
				nil, -- [2]
				{
					["count"] = 3,
				}, -- [3]
			},
		},
	},
}
OtherDB = nil
