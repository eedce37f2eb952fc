// A catalogue shaped after the selection rules, for the page's tests.

const storage = (type, url = `http://blobs/${type}.tar.gz`, pages = true) => ({
  type,
  image: url,
  imageMD5: `${url}.md5`,
  ...(pages ? { sbom: `http://pages/sbom/${type}`, release: `http://pages/release/${type}` } : {}),
})

// A locked first platform, releases out of order, a build-only release, a Yocto
// system, a token-required system, a board whose systems are all locked.
export function catalogue() {
  return {
    lock: false,
    platform: [
      { name: 'Dune', lock: true, chipset: [{ name: 'DN1', product: [] }] },
      {
        name: 'Aster',
        chipset: [
          { name: 'AS9', lock: true, product: [] },
          {
            name: 'AS7',
            product: [
              {
                name: 'AS7-EVK',
                osDistro: [
                  {
                    name: 'Yocto 4.0 Kirkstone',
                    branch: 'aster_yocto',
                    azureToken: false,
                    version: [
                      { name: 'V1.0.0', bsp: { ramSize: [{ name: '2GB', manifestXML: 'as7_evk_kirkstone_2g.xml' }] } },
                      {
                        name: 'LATEST',
                        image: { ramSize: [{ name: '2GB', storage: [storage('eMMC'), storage('SD')] }, { name: '4GB', storage: [storage('eMMC')] }] },
                        bsp: { ramSize: [{ name: '2GB', manifestXML: 'latest_2g.xml' }, { name: '4GB', manifestXML: 'latest_4g.xml' }] },
                      },
                      {
                        name: 'V1.10.0',
                        image: { ramSize: [{ name: '2GB', storage: [storage('eMMC'), storage('SD')] }, { name: '4GB', storage: [storage('eMMC')] }] },
                        bsp: { ramSize: [{ name: '2GB', manifestXML: 'v110_2g.xml' }, { name: '4GB', manifestXML: 'v110_4g.xml' }] },
                      },
                      {
                        name: 'V1.2.3',
                        image: { ramSize: [{ name: '2GB', storage: [storage('eMMC'), storage('SD', 'http://blobs/sd', false)] }] },
                        bsp: { ramSize: [{ name: '2GB', manifestXML: 'v123_2g.xml' }] },
                      },
                    ],
                  },
                  {
                    name: 'Debian 12',
                    branch: 'aster_debian',
                    azureToken: true,
                    version: [{ name: 'V2.1.0', image: { ramSize: [{ name: '8GB', storage: [storage('NVMe'), storage('USB')] }] }, bsp: { ramSize: [{ name: '8GB', manifestXML: 'deb_8g.xml' }] } }],
                  },
                ],
              },
            ],
          },
        ],
      },
      {
        name: 'Birch',
        chipset: [
          {
            name: 'BR2',
            product: [
              {
                name: 'BR2-Lab',
                osDistro: [
                  { name: 'Debian 12', branch: 'br2_debian', version: [{ name: 'LATEST', image: { ramSize: [{ name: '2GB', storage: [storage('SD')] }] }, bsp: { ramSize: [{ name: '2GB', manifestXML: 'br2_2g.xml' }] } }] },
                  { name: 'Bare', branch: 'br2_bare' },
                ],
              },
            ],
          },
        ],
      },
      {
        name: 'Cobalt',
        chipset: [{ name: 'CB1', product: [{ name: 'CB1-Gateway', osDistro: [{ name: 'OpenWrt', lock: true, branch: 'x', version: [] }] }] }],
      },
    ],
  }
}

